// The PromQL rule of one template alert.
//
// The alert's expression is multiplied by the presence series of the template's uses
// ("tavolin_use_applied", selected by template name and version), so that it yields results only
// where the template is applied and carries the extra labels over; every `$param.<name>` of the
// expression becomes a lookup of that parameter's value in the series "tavolin_use_<snake_name>";
// "$window" becomes the alert's window. An absence alert fires where the template is applied and
// its series has no sample within the window.
//
// The renderer checks nothing: a faulty expression is rendered as written and shows up when the
// result is checked as PromQL (`promql_parse_error`).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "spec/objects/collector_bodies.h"

namespace tav::spec {

// The text of the rule of `alert` for a template named `template_name` at `template_version`.
// The labels it groups by are "host", the template's `useTag` and the tag of the first tagged
// `forEach` (by instance key), then `extra_labels` that are none of these (in their order).
std::string render_alert_rule(std::string_view template_name, std::string_view template_version,
                              const TemplateBody& template_body, const Alert& alert,
                              std::span<const std::string> extra_labels);

// `name` with each ASCII upper-case letter lowered and, unless it is the first character,
// preceded by "_": maxValue and MaxValue give max_value, ABC gives a_b_c.
std::string snake_case_name(std::string_view name);

}  // namespace tav::spec
