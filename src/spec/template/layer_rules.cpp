#include "spec/template/layer_rules.h"

#include "core/agent_kind.h"
#include "spec/rules/instance_key.h"
#include "spec/template/layer_uses.h"

namespace tav::spec {
namespace {

// An elastic-agent input whose options give `type` as anything but a string.
bool has_non_text_input_type(std::string_view key, const LayerInstance& instance) {
  if (!key.starts_with("inputs.") || instance.ensure != Ensure::Present) return false;
  if (!instance.options.is_object()) return false;
  const auto type = instance.options.find("type");
  return type != instance.options.end() && !type->is_string();
}

}  // namespace

void check_layer(Validation& check, const LayerBody& layer) {
  for (const auto& [key, instance] : layer.instances) {
    const std::string field = field_quoted_key("spec.instances", key);
    if (auto fits = check_instance_key(layer.agent_kind, key); !fits) {
      check.report("spec.instance_key", field, fits.error().text());
    }
    if (instance.raw && key.starts_with("settings.")) {
      check.report("spec.raw_settings", field, "settings instances cannot be raw");
    }
    if (layer.agent_kind == core::AgentKind::ElasticAgent && has_non_text_input_type(key, instance)) {
      check.report("elastic.input_type", field, "options.type must be a string");
    }
  }
  validate_layer_uses(check, layer);
  for (const auto& [key, value] : layer.tags) {
    if (key.empty()) check.report("spec.invalid_tag", "spec.tags", "empty tag key");
  }
}

}  // namespace tav::spec
