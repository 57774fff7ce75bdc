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

  EXPECT_THAT(read_body(SpecKind::Suite, "s", "{}"), HasValue(::testing::VariantWith<Suite>(Suite{})));
  EXPECT_THAT(read_body(SpecKind::Environment, "e", "{}"),
              HasValue(::testing::VariantWith<Environment>(Environment{})));
  EXPECT_THAT(read_body(SpecKind::TestModule, "m", R"({"script": "x"})"),
              HasValue(::testing::VariantWith<TestModule>(TestModule{"x"})));

  // The error's text: path and message, or the message alone at the top.
  EXPECT_THAT(read_body(SpecKind::Monitor, "m", R"({"test": "t", "interval": "1m", "selector": 5})"),
              FailsWith("selector: selector must be a table"));
  EXPECT_THAT(read_body(SpecKind::Secret, "s", "{}"), FailsWith("missing field `grant`"));
  EXPECT_THAT(read_body(SpecKind::Test, "t", R"("x")"),
              FailsWith(R"(invalid type: string "x", expected struct Test)"));
}

TEST(SpecBody, SettingsNameMustBeKnown) {
  const char* kMessage =
      R"(unknown Settings object "Telegraf"; expected one of telegraf, elastic-agent, vector, logstash, alloy, )"
      "tests, usage, retention, assistant, alerting";
  EXPECT_THAT(read_body(SpecKind::Settings, "Telegraf", "{}"), FailsWith(kMessage));
  EXPECT_THAT(read_body(SpecKind::Settings, "", "{}"),
              FailsWith(::testing::HasSubstr(R"(object ""; expected)")));
}

TEST(SpecBody, LayerTablesReadWithPrefixes) {
  auto layer = read_body(SpecKind::Layer, "l", R"({"precedence": 1, "useDefaults": {"tags": {"team": "web"}},
                                                  "tagsFromLabels": {"site": "example.com/site"},
                                                  "routes": ["r1", "r2"]})");
  ASSERT_TRUE(layer) << layer.error().text();
  const auto& body = std::get<LayerBody>(layer.value());
  EXPECT_EQ(body.use_defaults.tags.at("team"), "web");
  EXPECT_EQ(body.tags_from_labels.at("site"), "example.com/site");
  EXPECT_EQ(body.routes, (std::vector<std::string>{"r1", "r2"}));

  EXPECT_THAT(read_body(SpecKind::Layer, "l", R"({"useDefaults": {"tags": {"team": 1}}})"),
              FailsWith("useDefaults: tags.team: invalid type: integer `1`, expected a string"));
  EXPECT_THAT(
      read_body(SpecKind::Layer, "l", R"({"tagsFromLabels": {"a": 1}})"),
      FailsWith("tagsFromLabels: a: invalid type: integer `1`, expected a string (a table of tag name = "
                "label key)"));
  EXPECT_THAT(
      read_body(SpecKind::Layer, "l", R"({"tagsFromLabels": []})"),
      FailsWith("tagsFromLabels: invalid type: sequence, expected a map (a table of tag name = label key)"));
  EXPECT_THAT(read_body(SpecKind::Layer, "l", R"({"routes": ["a", 1]})"),
              FailsWith("routes: [1]: invalid type: integer `1`, expected a string"));
  EXPECT_THAT(read_body(SpecKind::Layer, "l", R"("x")"), FailsWith("expected a table"));
}

TEST(SpecBody, RouteAndTemplateTables) {
  EXPECT_THAT(read_body(SpecKind::Route, "r", R"({"usableBy": {"teams": ["a", "b"]}})"),
              HasValue(::testing::VariantWith<RouteBody>(RouteBody{{"a", "b"}})));
  EXPECT_THAT(read_body(SpecKind::Route, "r", "{}"),
              HasValue(::testing::VariantWith<RouteBody>(RouteBody{})));
  EXPECT_THAT(read_body(SpecKind::Route, "r", R"({"usableBy": {}})"),
              HasValue(::testing::VariantWith<RouteBody>(RouteBody{})));
  EXPECT_THAT(read_body(SpecKind::Route, "r", R"({"usableBy": {"teams": [1]}})"),
              FailsWith("usableBy.teams: [0]: invalid type: integer `1`, expected a string"));
  EXPECT_THAT(read_body(SpecKind::Route, "r", R"({"usableBy": {"teams": "a"}})"),
              FailsWith(R"(usableBy.teams: invalid type: string "a", expected a sequence)"));
  EXPECT_THAT(read_body(SpecKind::Route, "r", R"({"usableBy": "a"})"), FailsWith("expected a table"));

  auto template_body = read_body(SpecKind::Template, "t", R"({"params": {"n": {"type": "integer"}},
      "alerts": {"down": {"window": "5m", "for": "1m"}}, "usableBy": {"teams": ["web"]}})");
  ASSERT_TRUE(template_body) << template_body.error().text();
  const auto& body = std::get<TemplateBody>(template_body.value());
  EXPECT_EQ(body.params.at("n").type, ParamType::Integer);
  EXPECT_EQ(body.alerts.at("down").for_duration, "1m");
  EXPECT_EQ(body.teams, std::vector<std::string>{"web"});

  EXPECT_THAT(read_body(SpecKind::Template, "t", R"({"params": {"n": {}}})"),
              FailsWith("params: n: missing field `type`"));
  EXPECT_THAT(read_body(SpecKind::Template, "t", R"({"alerts": {"down": {"window": "5m"}}})"),
              FailsWith("alerts: down: missing field `for`"));
}

TEST(SpecKinds, NamesMatchExactly) {
  for (std::size_t index = 0; index < kSpecKindNames.size(); ++index) {
    const auto kind = static_cast<SpecKind>(index);
    EXPECT_THAT(spec_kind_from_str(spec_kind_name(kind)), HasValue(kind));
  }
  EXPECT_THAT(spec_kind_from_str("test"), FailsWith(R"(unknown SpecKind "test")"));
  EXPECT_THAT(spec_kind_from_str("Test "), FailsWith(R"(unknown SpecKind "Test ")"));
}

}  // namespace
}  // namespace tav::spec
