/*
 * Checks how the uses of a layer are judged: their tags and alert labels, their names and template
 * names, and the references in their parameters. Each test builds a layer, and a helper runs the
 * validation on it and turns the findings into lines that are compared in order. Defaults shared
 * by the uses are judged by themselves and again as part of each use that inherits them, so one
 * fault can appear several times.
 */
#include "spec/template/layer_uses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/value.h"
#include "spec/objects/document.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "<code> <field>: <message>" of every finding.
std::vector<std::string> findings_of(const LayerBody& layer) {
  // The Validation object needs a path and a document besides the layer. Their contents are valid
  // here, so that the lines show findings about uses alone.
  const SpecDocument document{SpecKind::Layer, Metadata{"web", "ops", std::nullopt, {}}, layer};
  Validation check("layers/web.toml", document);
  validate_layer_uses(check, layer);
  std::vector<std::string> lines;
  // The findings are moved out of the check, which must not be used after this.
  for (const Finding& finding : std::move(check).take_findings()) {
    EXPECT_EQ(finding.file, "layers/web.toml");
    // A dash marks a finding that has no field.
    lines.push_back(finding.code + " " + finding.field.value_or("-") + ": " + finding.message);
  }
  return lines;
}

// Telegraf is the default because tags and alert labels are accepted there; a test of another kind
// must name it.
LayerBody layer_with_use(std::string name, Use use, core::AgentKind kind = core::AgentKind::Telegraf) {
  LayerBody layer;
  layer.agent_kind = kind;
  layer.uses.emplace(std::move(name), std::move(use));
  return layer;
}

Use use_of(std::string template_name) {
  Use use;
  use.template_name = std::move(template_name);
  return use;
}

TEST(ValidateLayerUses, AcceptsTagsOnATelegrafLayer) {
  LayerBody layer = layer_with_use("web", use_of("ping"));
  layer.use_defaults.tags = {{"team", "db"}};
  layer.uses.at("web").tags = {{"role", "edge"}};
  EXPECT_THAT(findings_of(layer), IsEmpty());
}

// Neither use sets a label itself, yet both are reported because they inherit the defaults. The
// finding on the defaults comes first, then the uses by name.
TEST(ValidateLayerUses, ReportsDefaultTagsOfOtherAgentKindsAtTheDefaultsAndEveryUse) {
  LayerBody layer = layer_with_use("a", use_of("ping"), core::AgentKind::Vector);
  layer.uses.emplace("b", use_of("ping"));
  layer.use_defaults.alert_labels = {{"team", "db"}};
  const std::string message = ": tags and alertLabels of uses are for telegraf layers";
  EXPECT_THAT(findings_of(layer), ElementsAre("template.tags_telegraf spec.useDefaults" + message,
                                              "template.tags_telegraf spec.uses.a" + message,
                                              "template.tags_telegraf spec.uses.b" + message));
}

TEST(ValidateLayerUses, JudgesTagKeysAndValues) {
  Use use = use_of("ping");
  // A single underscore is a valid key, but two at the start are refused, as are an empty key and
  // a leading digit. Values may have 256 characters, so "long" is one over, and the tab character
  // makes a value invalid.
  use.tags = {{"9x", "v"},
              {"__x", "v"},
              {"", "v"},
              {"_", "v"},
              {"long", std::string(257, 'v')},
              {"ok", std::string(256, 'v')},
              {"tab", "a\tb"},
              {"host", "v"}};
  // "host" now breaks two rules: it is reserved, reported once for the tags and once for the alert
  // labels, and it appears in both maps. These findings follow the invalid keys and values,
  // although "host" sorts before "long".
  use.alert_labels = {{"host", "v"}};
  EXPECT_THAT(findings_of(layer_with_use("web", use)),
              ElementsAre("spec.invalid_tag spec.uses.web: invalid tag or label \"\"",
                          "spec.invalid_tag spec.uses.web: invalid tag or label \"9x\"",
                          "spec.invalid_tag spec.uses.web: invalid tag or label \"__x\"",
                          "spec.invalid_tag spec.uses.web: invalid tag or label \"long\"",
                          "spec.invalid_tag spec.uses.web: invalid tag or label \"tab\"",
                          "template.tag spec.uses.web: tag \"host\" is reserved",
                          "template.tag spec.uses.web: tag \"host\" is reserved",
                          "template.tag spec.uses.web: \"host\" is both a tag and an alert label"));
}

// "a" and "b" both clash, but the search ends at the first in key order, so a use gets at most one
// such finding.
TEST(ValidateLayerUses, ReportsOnlyTheFirstKeyThatIsBothATagAndAnAlertLabel) {
  Use use = use_of("ping");
  use.tags = {{"a", "1"}, {"b", "2"}};
  use.alert_labels = {{"a", "x"}, {"b", "y"}};
  EXPECT_THAT(findings_of(layer_with_use("web", use)),
              ElementsAre("template.tag spec.uses.web: \"a\" is both a tag and an alert label"));
}

// A use's own tag replaces the default of the same key before the use is judged. So "b" is not
// reported, "a" inherits the faulty value and is, and the defaults are reported in their own
// right.
TEST(ValidateLayerUses, LetsAUseOverrideAFaultyDefault) {
  LayerBody layer = layer_with_use("a", use_of("ping"));
  layer.uses.emplace("b", use_of("ping"));
  layer.uses.at("b").tags = {{"x", "ok"}};
  layer.use_defaults.tags = {{"x", "a\tb"}};
  EXPECT_THAT(findings_of(layer), ElementsAre("spec.invalid_tag spec.useDefaults: invalid tag or label \"x\"",
                                              "spec.invalid_tag spec.uses.a: invalid tag or label \"x\""));
}

TEST(ValidateLayerUses, JudgesUseNamesAndTemplateNames) {
  for (const char* name : {"web-1", "a", "0"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(findings_of(layer_with_use(name, use_of("ping"))), IsEmpty());
  }
  const std::string rule = " must match [a-z0-9][a-z0-9_-]*, at most 63 characters";
  // The elements are spelled as std::string because a braced list in a loop needs one common type,
  // and the 64 letters are built by that constructor.
  for (const std::string& name :
       {std::string("Web"), std::string("-a"), std::string("a-"), std::string("a_"), std::string(64, 'a')}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(findings_of(layer_with_use(name, use_of("ping"))),
                ElementsAre("template.use_name spec.uses." + name + ": use name \"" + name + "\"" + rule));
  }
  // A bad template name is reported at the use itself, not at a field below it.
  EXPECT_THAT(findings_of(layer_with_use("web", use_of("My_Template"))),
              ElementsAre("spec.invalid_name spec.uses.web: invalid template name \"My_Template\""));
}

// An object with "label" or "targets" is a reference and has its keys checked, while the plain
// string and the object holding just "port" are taken as literal values. The field names the use,
// so the message has to carry the parameter, as in "with.hosts".
TEST(ValidateLayerUses, JudgesLabelAndTargetsReferencesInWith) {
  const auto findings_for = [](json::Value value) {
    Use use = use_of("ping");
    use.with["hosts"] = std::move(value);
    return findings_of(layer_with_use("web", use));
  };
  // A slash is allowed within a label key, but a leading hyphen is not.
  EXPECT_THAT(findings_for({{"label", "topology/zone"}}), IsEmpty());
  EXPECT_THAT(findings_for({{"label", "-x"}}),
              ElementsAre("spec.invalid_label spec.uses.web: with.hosts: invalid label key \"-x\""));
  EXPECT_THAT(findings_for({{"label", "x"}, {"default", "y"}}), IsEmpty());
  EXPECT_THAT(
      findings_for({{"targets", "web"}, {"extra", 1}}),
      ElementsAre("targets.ref spec.uses.web: with.hosts: unknown key \"extra\" (targets, where, format)"));
  // References nested in "where" are checked as well: the label key "Zone!" is found there, while
  // "prod" is a plain value and passes.
  EXPECT_THAT(
      findings_for({{"targets", "web"}, {"where", {{"zone", {{"label", "Zone!"}}}, {"env", "prod"}}}}),
      ElementsAre("spec.invalid_label spec.uses.web: with.hosts: invalid label key \"Zone!\""));
  EXPECT_THAT(findings_for("literal"), IsEmpty());
  EXPECT_THAT(findings_for({{"port", 80}}), IsEmpty());
}

}  // namespace
}  // namespace tav::spec
