// Names of metric labels, and of the tags that templates and layers put on their metrics.
#pragma once

#include <string_view>

namespace tav::spec {

// Non-empty; the first character an ASCII letter or "_", the others ASCII letters, digits or "_";
// and, when longer than one character, not beginning with "__" (so "_" passes, "__x" does not).
bool is_metric_label_name(std::string_view name);

// Whether `name` is one of the labels that every alert rule sets itself: "template_version",
// "template" and "host".
bool is_reserved_tag(std::string_view name);

// A metric label name that is not reserved.
bool is_tag_name(std::string_view name);

}  // namespace tav::spec
