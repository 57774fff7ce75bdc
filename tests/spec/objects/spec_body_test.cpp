/*
 * Checks how an object's spec, given as JSON text, becomes the typed body of its kind, and which
 * message comes back when it can't. The body tests go through read_body, which parses the text and
 * passes the value to read_spec_body, and then look at the variant alternative, at single members
 * or at the error. Most messages are compared in full, so rewording one in the reader breaks a
 * test here. The last test leaves bodies aside and checks that kinds and their names map to each
 * other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "spec/objects/spec_body.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;
using tav::testing::HasValue;

// A parse failure comes back through the same Result as a reading failure, so a typo in a test's
// JSON shows up as an unexpected message. The name matters for Settings, where it picks the
// alternative; the other kinds get arbitrary short names here.
Result<SpecBody> read_body(SpecKind kind, std::string_view name, std::string_view spec) {
  auto value = json::parse(spec);
  if (!value) return value.error();
  return read_spec_body(kind, name, value.value());
}

TEST(SpecBody, KindsReadWholeUseTheirObjectType) {
  auto test = read_body(SpecKind::Test, "t", R"({"timeout": "1m", "script": "s"})");
  ASSERT_TRUE(test) << test.error().text();
  ASSERT_TRUE(std::holds_alternative<spec::Test>(test.value()));
  EXPECT_EQ(std::get<spec::Test>(test.value()).timeout, "1m");

  // VariantWith checks the alternative first and then compares the value, so this also shows that
  // an empty table reads as a default Suite.
  EXPECT_THAT(read_body(SpecKind::Suite, "s", "{}"), HasValue(::testing::VariantWith<Suite>(Suite{})));
  EXPECT_THAT(read_body(SpecKind::Environment, "e", "{}"),
              HasValue(::testing::VariantWith<Environment>(Environment{})));
  EXPECT_THAT(read_body(SpecKind::TestModule, "m", R"({"script": "x"})"),
              HasValue(::testing::VariantWith<TestModule>(TestModule{"x"})));

  // The error's text: path and message, or the message alone at the top.
  EXPECT_THAT(read_body(SpecKind::Monitor, "m", R"({"test": "t", "interval": "1m", "selector": 5})"),
              FailsWith("selector: selector must be a table"));
  // A missing key is reported against the table that lacks it. Here that is the top, so no path
  // comes before the message.
  EXPECT_THAT(read_body(SpecKind::Secret, "s", "{}"), FailsWith("missing field `grant`"));
  EXPECT_THAT(read_body(SpecKind::Test, "t", R"("x")"),
              FailsWith(R"(invalid type: string "x", expected struct Test)"));
}

// Checks that spec_body_kind gives back the kind a body was read as. Each row holds little more
// than its kind requires: a layer, for example, can't do without precedence, agentKind and
// selector.
TEST(SpecBody, ABodyHoldsTheAlternativeOfItsKind) {
  const struct {
    SpecKind kind;
    std::string_view name;
    std::string_view spec;
  } cases[] = {
      {SpecKind::Layer, "l", R"({"precedence": 1, "agentKind": "telegraf", "selector": {}})"},
      {SpecKind::Route, "r", R"({"agentKind": "vector", "output": {}})"},
      {SpecKind::Template, "t", R"({"agentKind": "alloy"})"},
      {SpecKind::Settings, "alerting", "{}"},
      {SpecKind::Suite, "s", "{}"},
      {SpecKind::Environment, "e", "{}"},
      {SpecKind::TestModule, "m", R"({"script": ""})"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(spec_kind_name(entry.kind));
    auto body = read_body(entry.kind, entry.name, entry.spec);
    // ASSERT rather than EXPECT, because the next line needs a value. The first row that can't be
    // read therefore ends the whole test, and the rows after it don't run.
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(spec_body_kind(body.value()), entry.kind);
  }
}

// Settings names are matched with their case: "Telegraf" is refused although "telegraf" is in the
// list. The message spells out that list in order, so adding a settings object means changing
// kMessage too.
TEST(SpecBody, SettingsNameMustBeKnown) {
  const char* kMessage =
      R"(unknown Settings object "Telegraf"; expected one of telegraf, elastic-agent, vector, logstash, alloy, )"
      "tests, usage, retention, assistant, alerting";
  EXPECT_THAT(read_body(SpecKind::Settings, "Telegraf", "{}"), FailsWith(kMessage));
  auto vector = read_body(SpecKind::Settings, "vector", "{}");
  ASSERT_TRUE(vector) << vector.error().text();
  // Two variants are nested here: the body holds a SettingsBody, which in turn holds the type
  // chosen by the name.
  EXPECT_TRUE(std::holds_alternative<VectorSettings>(std::get<SettingsBody>(vector.value())));
  EXPECT_THAT(read_body(SpecKind::Settings, "", "{}"),
              FailsWith(::testing::HasSubstr(R"(object ""; expected)")));
}

// The keys depend on each other. upgradeTo is accepted for elastic-agent only, which fixes the
// agentKind, and a tag may not be in both tags and tagsFromLabels, hence "team" in one and "site"
// in the other.
TEST(SpecBody, LayerReadsEveryKey) {
  auto layer = read_body(SpecKind::Layer, "l", R"({"precedence": -5, "agentKind": "elastic-agent",
      "agentVersions": ">=9", "selector": {}, "tags": {"team": "web"}, "upgradeTo": "9.5.6",
      "useDefaults": {"tags": {"team": "web"}}, "tagsFromLabels": {"site": "example.com/site"},
      "routes": ["r1", "r2"], "uses": {"cpu": {"template": "cpu"}},
      "instances": {"inputs.cpu": {"ensure": "absent"}}})");
  ASSERT_TRUE(layer) << layer.error().text();
  ASSERT_EQ(spec_body_kind(layer.value()), SpecKind::Layer);
  const auto& body = std::get<LayerBody>(layer.value());
  EXPECT_EQ(body.precedence, -5);
  EXPECT_EQ(body.agent_kind, core::AgentKind::ElasticAgent);
  ASSERT_TRUE(body.agent_versions);
  EXPECT_EQ(body.agent_versions->text, ">=9");
  EXPECT_EQ(body.tags.at("team"), "web");
  EXPECT_EQ(body.upgrade_to, "9.5.6");
  EXPECT_EQ(body.use_defaults.tags.at("team"), "web");
  EXPECT_EQ(body.tags_from_labels.at("site"), "example.com/site");
  EXPECT_EQ(body.routes, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(body.uses.at("cpu").template_name, "cpu");
  // "inputs.cpu" is one key with a dot in it, not a path through two tables.
  EXPECT_EQ(body.instances.at("inputs.cpu").ensure, Ensure::Absent);
}

// Pins the order of the checks as well as their messages, since only one problem is reported.
// Unknown keys come first, so a stray usableBy wins over a bad precedence; then precedence,
// agentKind, agentVersions and selector. The precedence 9223372036854775808 is one more than a
// signed 64-bit integer can hold and gets the same message as 5.0 or "5".
TEST(SpecBody, LayerStopsAtItsFirstProblem) {
  // The three required keys without the outer braces, so that a row can append further keys before
  // closing the table.
  const std::string base = R"("precedence": 1, "agentKind": "telegraf", "selector": {})";
  const struct {
    // Owns its text, because many rows build theirs by concatenation; a string_view would point
    // into a temporary that is gone once the table is built.
    std::string spec;
    std::string message;
  } cases[] = {
      {"{}", "missing or non-integer precedence"},
      {R"({"usableBy": {}, "precedence": "x"})", R"(unknown field "usableBy")"},
      {R"({"precedence": 5.0})", "missing or non-integer precedence"},
      {R"({"precedence": "5"})", "missing or non-integer precedence"},
      {R"({"precedence": 9223372036854775808})", "missing or non-integer precedence"},
      {R"({"precedence": 1})", "missing agentKind"},
      {R"({"precedence": 1, "agentKind": 3})", "missing agentKind"},
      {R"({"precedence": 1, "agentKind": "Vector"})", R"(unknown AgentKind "Vector")"},
      {R"({"precedence": 1, "agentKind": "tavolin-agent"})",
       "agentKind tavolin-agent is configured by Test, Monitor and Usage objects"},
      {R"({"precedence": 1, "agentKind": "telegraf", "agentVersions": 9})", "agentVersions must be a string"},
      {R"({"precedence": 1, "agentKind": "telegraf"})",
       "missing selector (use selector = {} for every host)"},
      {R"({"precedence": 1, "agentKind": "telegraf", "selector": 5})", "selector: selector must be a table"},
      {"{" + base + R"(, "tags": []})", "tags must be a table"},
      {"{" + base + R"(, "tags": {"b": 1, "a": "x"}})", "tags.b must be a string"},
      {"{" + base + R"(, "tagsFromLabels": {"a": 1}})",
       "tagsFromLabels: a: invalid type: integer `1`, expected a string (a table of tag name = label key)"},
      {"{" + base + R"(, "tags": {"a": "x"}, "tagsFromLabels": {"a": "k"}})",
       "tag a is both in tags and tagsFromLabels"},
      {"{" + base + R"(, "upgradeTo": 9})", "upgradeTo must be a string"},
      {"{" + base + R"(, "upgradeTo": "9.5.6"})", "upgradeTo is for elastic-agent layers"},
      {R"({"precedence": 1, "agentKind": "elastic-agent", "selector": {}, "upgradeTo": "9.5"})",
       R"(upgradeTo "9.5" is not a version like 9.5.6)"},
      {"{" + base + R"(, "useDefaults": {"tags": {"team": 1}}})",
       "useDefaults: tags.team: invalid type: integer `1`, expected a string"},
      {"{" + base + R"(, "uses": {"u": {}}})", "uses: u: missing field `template`"},
      {"{" + base + R"(, "routes": ["a", 1]})", "routes: [1]: invalid type: integer `1`, expected a string"},
      {"{" + base + R"(, "instances": []})", "instances must be a table"},
      {R"("x")", "expected a table"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.spec);
    EXPECT_THAT(read_body(SpecKind::Layer, "l", entry.spec), FailsWith(entry.message));
  }
  EXPECT_THAT(read_body(SpecKind::Layer, "l",
                        R"({"precedence": 1, "agentKind": "telegraf", "agentVersions": "latest"})"),
              FailsWith(::testing::StartsWith(R"(agentVersions "latest": )")));
  // Shows that base reads on its own, so the rows above that extend it fail because of what they
  // add. An empty selector is valid, while a missing one is an error.
  auto empty_selector = read_body(SpecKind::Layer, "l", "{" + base + "}");
  ASSERT_TRUE(empty_selector) << empty_selector.error().text();
  EXPECT_EQ(std::get<LayerBody>(empty_selector.value()).selector, core::Selector{});
}

TEST(SpecBody, RouteAndTemplate) {
  auto route = read_body(SpecKind::Route, "r", R"({"agentKind": "vector", "usableBy": {"teams": ["a", "b"]},
                                                   "output": {"plugin": "x"}})");
  ASSERT_TRUE(route) << route.error().text();
  const auto& route_body = std::get<RouteBody>(route.value());
  EXPECT_EQ(route_body.agent_kind, core::AgentKind::Vector);
  EXPECT_EQ(route_body.teams, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(json::write_compact(route_body.output), R"({"plugin":"x"})");

  auto template_body = read_body(SpecKind::Template, "t", R"({"agentKind": "alloy", "useTag": "site",
      "params": {"n": {"type": "integer"}}, "alerts": {"down": {"window": "5m", "for": "1m"}},
      "usableBy": {"teams": ["web"]}, "instances": {"a.b.c": {"forEach": {"param": "n"}, "notes": "x"}}})");
  ASSERT_TRUE(template_body) << template_body.error().text();
  const auto& body = std::get<TemplateBody>(template_body.value());
  EXPECT_EQ(body.use_tag, "site");
  EXPECT_EQ(body.params.at("n").type, ParamType::Integer);
  EXPECT_EQ(body.alerts.at("down").for_duration, "1m");
  EXPECT_EQ(body.teams, std::vector<std::string>{"web"});
  EXPECT_EQ(body.instances.at("a.b.c").for_each->param, "n");

  // A missing output and one that isn't a table share one message. Errors inside usableBy.teams
  // carry their path, but a usableBy that is no table, or has an unknown key, is reported without
  // one. Template instances refuse ensure even when it is "present".
  const struct {
    SpecKind kind;
    std::string spec;
    std::string message;
  } cases[] = {
      {SpecKind::Route, "{}", "missing agentKind"},
      {SpecKind::Route, R"({"agentKind": "vector"})", "route needs an [spec.output] table"},
      {SpecKind::Route, R"({"agentKind": "vector", "output": "x"})", "route needs an [spec.output] table"},
      {SpecKind::Route, R"({"agentKind": "vector", "output": {}, "usableBy": {"teams": [1]}})",
       "usableBy.teams: [0]: invalid type: integer `1`, expected a string"},
      {SpecKind::Route, R"({"agentKind": "vector", "output": {}, "usableBy": {"teams": "a"}})",
       R"(usableBy.teams: invalid type: string "a", expected a sequence)"},
      {SpecKind::Route, R"({"agentKind": "vector", "output": {}, "usableBy": "a"})", "expected a table"},
      {SpecKind::Route, R"({"agentKind": "vector", "output": {}, "usableBy": {"teams": [], "x": 1}})",
       R"(unknown field "x")"},
      {SpecKind::Template, "{}", "missing agentKind"},
      {SpecKind::Template, R"({"agentKind": "alloy", "useTag": 1})", "useTag must be a string"},
      {SpecKind::Template, R"({"agentKind": "alloy", "params": {"n": {}}})",
       "params: n: missing field `type`"},
      {SpecKind::Template, R"({"agentKind": "alloy", "alerts": {"down": {"window": "5m"}}})",
       "alerts: down: missing field `for`"},
      {SpecKind::Template, R"({"agentKind": "alloy", "instances": {"a": {"ensure": "present"}}})",
       R"(instances."a": template instances take no ensure)"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.spec);
    EXPECT_THAT(read_body(entry.kind, "x", entry.spec), FailsWith(entry.message));
  }
  // Only agent_kind is set in the expected body, so this also shows that an empty output table and
  // an absent usableBy equal the defaults of RouteBody.
  EXPECT_THAT(read_body(SpecKind::Route, "r", R"({"agentKind": "vector", "output": {}})"),
              HasValue(::testing::VariantWith<RouteBody>(RouteBody{.agent_kind = core::AgentKind::Vector})));
}

// Goes from kind to name and back for each entry of kSpecKindNames. Two kinds with the same name
// would fail for at least one of them, since a name can lead back to one kind only. The cast
// relies on the enumerators being numbered from zero without gaps.
TEST(SpecKinds, NamesMatchExactly) {
  for (std::size_t index = 0; index < kSpecKindNames.size(); ++index) {
    const auto kind = static_cast<SpecKind>(index);
    EXPECT_THAT(spec_kind_from_name(spec_kind_name(kind)), HasValue(kind));
  }
  // Names are neither case-folded nor trimmed before the lookup, and the message quotes the input
  // as given, trailing space included.
  EXPECT_THAT(spec_kind_from_name("test"), FailsWith(R"(unknown SpecKind "test")"));
  EXPECT_THAT(spec_kind_from_name("Test "), FailsWith(R"(unknown SpecKind "Test ")"));
}

}  // namespace
}  // namespace tav::spec
