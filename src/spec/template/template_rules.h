// The rules of Template documents (every broken rule one finding; only a bad instance key, alerts
// where a template cannot have them, and an alert without exactly one expression stop the rules
// that depend on them):
//
//   parameters, at spec.params.<name>:
//     "template.param_name"      [A-Za-z][A-Za-z0-9_]*, at most 63 characters
//     "template.param_default"   a default that does not fit, or a default of a required parameter
//     "template.param_values"    allowed values of a parameter that is not a string
//     "template.alert_param"     an alert parameter that is no number, or whose marker field
//                                (its snake_case name) repeats another's or is "applied"
//     "template.alerts_telegraf" an alert parameter outside telegraf templates
//   "template.no_instances" at spec.instances
//   instances, at spec.instances."<key>":
//     "spec.instance_key" (then nothing else for the instance), "template.settings",
//     "template.vector_name", "template.reserved_name", "template.unknown_param",
//     "template.for_each", "template.tags_telegraf", "template.tag", "template.reference" (one per
//     faulty reference inside the options: { param = … }, { each = true }, { component = … },
//     { tagKeys = […] })
//   "template.for_each" at spec.instances when tagged forEach tables disagree
//   useTag, at spec.useTag: "template.tags_telegraf", "template.tag"
//   alerts: "template.alerts_telegraf" at spec.alerts or "template.use_tag" at spec.useTag (then no
//   other alert rule), and at spec.alerts.<name>: "template.alert_name", "template.alert",
//   "spec.invalid_duration" (at .window or .for), "template.alert_label", "template.alert_param",
//   "template.promql" (the rule rendered for template "t" version "v" is no PromQL expression)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"
#include "spec/objects/collector_bodies.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void validate_template(Validation& check, const TemplateBody& template_body);

// A reference table inside an instance's options.
struct TemplateReference {
  enum class Kind {
    Param,      // { param = "<name>", format = "…" }: `name` is the parameter
    Each,       // { each = true, format = "…" }: one value of the forEach list
    Component,  // { component = "<instance key>" }: `name` is the key
    TagKeys,    // { tagKeys = [ … ] }
  };
  Kind kind = Kind::Param;
  std::string name;
  std::optional<std::string> format;  // a non-text format is ignored
  friend bool operator==(const TemplateReference&, const TemplateReference&) = default;
};

// The reference `value` is, or nothing for a value that is none (such as { param = 3 } or
// { param = "a", other = 1 }, which are walked as ordinary tables).
std::optional<TemplateReference> classify_reference(const json::Value& value);

// Appends a message for every faulty reference in `value` (arrays and tables walked in order, a
// reference's own values not). The walk's depth is the document's, which the reader bounds.
void check_option_references(const json::Value& value, const TemplateBody& template_body,
                             std::string_view instance_key, const TemplateInstance& instance,
                             std::vector<std::string>& messages);

}  // namespace tav::spec
