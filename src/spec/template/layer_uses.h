// The rules of a Layer's template uses and their defaults (every broken rule one finding):
//
//   spec.useDefaults, and each use at spec.uses.<name> with its effective tags and alert labels
//   (the defaults with the use's own entries over them):
//     "template.tags_telegraf"  tags or alert labels on a layer of another agent kind
//     "spec.invalid_tag"        a key that is no metric label name, or a value that is no label value
//     "template.tag"            a reserved key (host, template, template_version), or the first key
//                               that is both a tag and an alert label
//   each use:
//     "template.use_name"       1 to 63 of a-z, 0-9, "_" and "-", a letter or digit at both ends
//     "spec.invalid_name"       the template is no Template name
//     "spec.invalid_label"      with.<param> = { label = "<key>" } with a bad label key, or a bad
//                               label key in a targets reference's `where`
//     "targets.ref"             with.<param> is a faulty targets reference
//
// Whether the used template exists and takes the `with` values is judged where templates are
// expanded, not here.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "spec/objects/collector_bodies.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void validate_layer_uses(Validation& check, const LayerBody& layer);

// The tag and label rules for one set of tags and alert labels, every finding at `field`.
void check_use_tags(Validation& check, bool telegraf, const std::string& field,
                    const std::map<std::string, std::string>& tags,
                    const std::map<std::string, std::string>& alert_labels);

// The layer's default tags (or alert labels) with the use's own entries over them.
std::map<std::string, std::string> effective_tags(const Use& use, const UseDefaults& defaults);
std::map<std::string, std::string> effective_alert_labels(const Use& use, const UseDefaults& defaults);

}  // namespace tav::spec
