#include "spec/template/layer_uses.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "core/selector.h"
#include "core/spec_kind.h"
#include "spec/rules/label_names.h"
#include "spec/rules/names.h"
#include "spec/template/targets_reference.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxUseNameBytes = 63;

bool is_lower_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_use_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxUseNameBytes) return false;
  if (!is_lower_alphanumeric(name.front()) || !is_lower_alphanumeric(name.back())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_lower_alphanumeric(c) || c == '_' || c == '-'; });
}

std::map<std::string, std::string> merged(const std::map<std::string, std::string>& defaults,
                                          const std::map<std::string, std::string>& own) {
  std::map<std::string, std::string> result = defaults;
  for (const auto& [key, value] : own) result.insert_or_assign(key, value);
  return result;
}

// A `with` value { label = "<key>" } must name a valid label key.
void check_label_reference(Validation& check, const std::string& field, const std::string& param,
                           const json::Value& value) {
  if (!value.is_object() || value.size() != 1) return;
  const auto label = value.find("label");
  if (label == value.end() || !label->is_string()) return;
  const std::string& key = label->get_ref<const std::string&>();
  if (!core::check_label_key(key)) {
    check.report("spec.invalid_label", field,
                 fmt::format("with.{}: invalid label key {}", param, text::quoted(key)));
  }
}

void check_targets_reference(Validation& check, const std::string& field, const std::string& param,
                             const json::Value& value) {
  const auto reference = parse_targets_reference(value);
  if (!reference) {
    check.report("targets.ref", field, fmt::format("with.{}: {}", param, reference.error().text()));
    return;
  }
  if (!reference.value()) return;
  for (const WhereCondition& condition : reference.value()->where) {
    if (condition.is_label && !core::check_label_key(condition.text)) {
      check.report("spec.invalid_label", field,
                   fmt::format("with.{}: invalid label key {}", param, text::quoted(condition.text)));
    }
  }
}

}  // namespace

std::map<std::string, std::string> effective_tags(const Use& use, const UseDefaults& defaults) {
  return merged(defaults.tags, use.tags);
}

std::map<std::string, std::string> effective_alert_labels(const Use& use, const UseDefaults& defaults) {
  return merged(defaults.alert_labels, use.alert_labels);
}

void check_use_tags(Validation& check, bool telegraf, const std::string& field,
                    const std::map<std::string, std::string>& tags,
                    const std::map<std::string, std::string>& alert_labels) {
  if (!telegraf && (!tags.empty() || !alert_labels.empty())) {
    check.report("template.tags_telegraf", field, "tags and alertLabels of uses are for telegraf layers");
  }
  for (const auto* entries : {&tags, &alert_labels}) {
    for (const auto& [key, value] : *entries) {
      if (!is_metric_label_name(key) || !is_label_value(value)) {
        check.report("spec.invalid_tag", field, fmt::format("invalid tag or label {}", text::quoted(key)));
      }
    }
  }
  for (const auto* entries : {&tags, &alert_labels}) {
    for (const auto& [key, value] : *entries) {
      if (is_reserved_tag(key))
        check.report("template.tag", field, fmt::format("tag {} is reserved", text::quoted(key)));
    }
  }
  for (const auto& [key, value] : tags) {
    if (alert_labels.contains(key)) {
      check.report("template.tag", field,
                   fmt::format("{} is both a tag and an alert label", text::quoted(key)));
      break;
    }
  }
}

void validate_layer_uses(Validation& check, const LayerBody& layer) {
  const bool telegraf = layer.agent_kind == core::AgentKind::Telegraf;
  check_use_tags(check, telegraf, "spec.useDefaults", layer.use_defaults.tags,
                 layer.use_defaults.alert_labels);
  for (const auto& [name, use] : layer.uses) {
    const std::string field = field_key("spec.uses", name);
    if (!is_use_name(name)) {
      check.report("template.use_name", field,
                   fmt::format("use name {} must match [a-z0-9][a-z0-9_-]*, at most 63 characters",
                               text::quoted(name)));
    }
    if (!core::is_valid_name(core::SpecKind::Template, use.template_name)) {
      check.report("spec.invalid_name", field,
                   fmt::format("invalid template name {}", text::quoted(use.template_name)));
    }
    check_use_tags(check, telegraf, field, effective_tags(use, layer.use_defaults),
                   effective_alert_labels(use, layer.use_defaults));
    for (const auto& [param, value] : use.with) {
      check_label_reference(check, field, param, value);
      check_targets_reference(check, field, param, value);
    }
  }
}

}  // namespace tav::spec
