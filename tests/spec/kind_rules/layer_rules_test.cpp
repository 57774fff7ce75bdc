/*
 * Builds layers in memory, runs check_layer on them through kind_findings and compares the printed
 * findings in full, order included. The tests cover instance keys, the type option, raw settings,
 * tags and template uses, and show which of these rules still report when another has already
 * failed on the same instance.
 */
#include "spec/template/layer_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kind_rules_fixture.h"

namespace tav::spec {
namespace {

using core::AgentKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

LayerInstance instance_with(json::Value options, Ensure ensure = Ensure::Present) {
  LayerInstance instance;
  instance.options = std::move(options);
  instance.ensure = ensure;
  return instance;
}

// The fixed name "web" replaces the fixture's default document name.
std::vector<std::string> findings(const LayerBody& layer) {
  return kind_findings(&check_layer, layer, "web");
}

TEST(LayerRules, InstanceRulesRunIndependently) {
  LayerBody layer;
  layer.agent_kind = AgentKind::ElasticAgent;
  LayerInstance raw_settings;
  raw_settings.raw = "[agent]";
  layer.instances = {
      {"inputs.a.b", instance_with({{"type", 5}})},
      {"inputs.absent", instance_with({{"type", 5}}, Ensure::Absent)},
      {"inputs.metrics", instance_with({{"type", "system/metrics"}})},
      {"settings.global", raw_settings},
  };
  layer.tags = {{"", "x"}, {"env", "prod"}};
  // A bad key does not end the checks on its instance: inputs.a.b is reported for its extra part
  // and again for its numeric type. The absent instance has the same numeric type and gives no
  // finding, so Ensure::Absent skips that check. Tags come after the instances.
  EXPECT_THAT(
      findings(layer),
      ElementsAre(
          "spec.instance_key: instance key \"inputs.a.b\": elastic-agent inputs are inputs.<id> "
          "(spec.instances.\"inputs.a.b\")",
          "elastic.input_type: options.type must be a string (spec.instances.\"inputs.a.b\")",
          "spec.instance_key: instance key \"settings.global\": settings keys are settings.agent[.<part>] "
          "(spec.instances.\"settings.global\")",
          "spec.raw_settings: settings instances cannot be raw (spec.instances.\"settings.global\")",
          "spec.invalid_tag: empty tag key (spec.tags)"));
}

TEST(LayerRules, OnlyElasticInputsNeedATextType) {
  LayerBody layer;
  layer.agent_kind = AgentKind::Vector;
  layer.instances = {{"sources.logs", instance_with({{"type", 5}})}};
  EXPECT_THAT(findings(layer), IsEmpty());
}

TEST(LayerRules, RawOnlyForKeysBelowSettings) {
  LayerBody layer;
  layer.agent_kind = AgentKind::Telegraf;
  LayerInstance raw;
  raw.raw = "[agent]";
  // The bare key "settings" is raw as well, yet gets the key finding alone. The raw rule needs
  // something after the dot, as in settings.global above.
  layer.instances = {{"settings", raw}};
  EXPECT_THAT(findings(layer), ElementsAre("spec.instance_key: instance key \"settings\": settings keys are "
                                           "settings.agent[.<part>] (spec.instances.\"settings\")"));
}

TEST(LayerRules, TemplateUsesAreChecked) {
  LayerBody layer;
  layer.uses = {{"cpu", Use{.template_name = "Host-CPU"}}};
  // The bad name stands in the message, while the field path uses the key of the use, cpu.
  EXPECT_THAT(findings(layer),
              ElementsAre("spec.invalid_name: invalid template name \"Host-CPU\" (spec.uses.cpu)"));
}

}  // namespace
}  // namespace tav::spec
