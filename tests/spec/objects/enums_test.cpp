/*
 * Checks how enumerations pass between JSON and C++ values. A value is read from its name as a
 * string, or from a table whose single key is the name and whose content is null; both are written
 * back as the plain string. Hand-picked cases fix the messages for rejected input, then a template
 * walks the name table of each listed enumeration, so the names need not be repeated here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "object_cases.h"
#include "spec/objects/enums.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// Names match exactly, so a capital letter or a leading space makes an unknown variant. For a
// table the number of keys is checked first, then the name, then the content: `{"slack": 1}`
// reports the variant and not the integer, while `{"webhook": true}` gets past the name and fails
// under the path `webhook`. The message wording depends on how many names exist: one is listed
// alone, two are joined by "or", and three or more follow "one of".
TEST(SpecEnumerations, ReadFromNameOrOneKeyTable) {
  const ObjectCase kCases[] = {
      {object<SuiteNotifyKind>, R"("github")", writes, R"("github")"},
      {object<SuiteNotifyKind>, R"({"webhook": null})", writes, R"("webhook")"},
      {object<SuiteNotifyKind>, R"("GitHub")", fails,
       "unknown variant `GitHub`, expected one of `webhook`, `github`, `gitlab`"},
      {object<SuiteNotifyKind>, R"(" github")", fails,
       "unknown variant ` github`, expected one of `webhook`, `github`, `gitlab`"},
      {object<SuiteNotifyKind>, R"({"webhook": {}})", fails, "webhook: invalid type: map, expected unit"},
      {object<SuiteNotifyKind>, R"({"webhook": true})", fails,
       "webhook: invalid type: boolean `true`, expected unit"},
      {object<SuiteNotifyKind>, R"({})", fails, "invalid value: map, expected map with a single key"},
      {object<SuiteNotifyKind>, R"({"webhook": null, "github": null})", fails,
       "invalid value: map, expected map with a single key"},
      {object<SuiteNotifyKind>, R"({"slack": 1})", fails,
       "unknown variant `slack`, expected one of `webhook`, `github`, `gitlab`"},
      {object<SuiteNotifyKind>, R"(null)", fails, "invalid type: null, expected string or map"},
      {object<TargetKey>, R"(1)", fails, "invalid type: integer `1`, expected string or map"},
      {object<TargetKey>, R"(["name"])", fails, "invalid type: sequence, expected string or map"},
      {object<TargetKey>, R"("name")", writes, R"("name")"},
      {object<Charset>, R"("ascii")", fails, "unknown variant `ascii`, expected `any` or `printable`"},
      {object<Assurance>, R"("high")", writes, R"("high")"},
      {object<InputProfile>, R"("otlp")", fails,
       "unknown variant `otlp`, expected `prometheus-remote-write`"},
      {object<InputProfile>, R"("prometheus-remote-write")", writes, R"("prometheus-remote-write")"},
      {object<WapiObject>, R"("record:host")", writes, R"("record:host")"},
      {object<WapiObject>, R"("ipv4address")", writes, R"("ipv4address")"},
      {object<WapiObject>, R"("record-host")", fails,
       "unknown variant `record-host`, expected `ipv4address` or `record:host`"},
      {object<StabilityLevel>, R"("public-preview")", writes, R"("public-preview")"},
      {object<HostTag>, R"("Agent")", fails,
       "unknown variant `Agent`, expected one of `lowercase`, `inventory`, `agent`"},
      {object<ParamType>, R"({"duration": null})", writes, R"("duration")"},
      // Optional keys: null is absent.
      {object<std::optional<HostTag>>, R"(null)", writes, R"(null)"},
      {object<std::optional<StabilityLevel>>, R"("experimental")", writes, R"("experimental")"},
      // Agent kinds read by the same rule; a failing list element names its position.
      {object<core::AgentKind>, R"({"alloy": null})", writes, R"("alloy")"},
      {object<std::vector<core::AgentKind>>, R"(["telegraf", "collector"])", fails,
       "[1]: unknown variant `collector`, expected one of `telegraf`, `elastic-agent`, `tavolin-agent`, "
       "`vector`, "
       "`logstash`, `alloy`"},
  };
  testing::run_object_cases(kCases);
}

// Fits only enumerations whose values count up from zero in the order of their name table, because
// the table index is cast straight to the enumerator.
template <typename E>
void expect_every_name_round_trips() {
  for (std::size_t index = 0; index < std::size(json::Enum<E>::names); ++index) {
    const auto value = static_cast<E>(index);
    const std::string_view name = json::enum_name(value);
    SCOPED_TRACE(name);
    auto read = read_with_path<E>(json::Value(std::string(name)));
    // A fatal assertion leaves only this helper: the remaining names of this enumeration are
    // skipped, but the caller goes on with the next one.
    ASSERT_TRUE(read);
    // Comparing the value, not just success, catches two enumerators that share a name, since
    // reading that name can give back only one of them.
    EXPECT_EQ(read.value(), value);
    EXPECT_EQ(write_object(value), json::Value(std::string(name)));
  }
}

// Enumerations are listed by hand, so a new one is not covered until it gets its own line here. A
// name added to a listed one is picked up through its table.
TEST(SpecEnumerations, EveryNameReadsAndWritesBack) {
  expect_every_name_round_trips<core::AgentKind>();
  expect_every_name_round_trips<Assurance>();
  expect_every_name_round_trips<Charset>();
  expect_every_name_round_trips<HostTag>();
  expect_every_name_round_trips<InputProfile>();
  expect_every_name_round_trips<ParamType>();
  expect_every_name_round_trips<StabilityLevel>();
  expect_every_name_round_trips<SuiteNotifyKind>();
  expect_every_name_round_trips<TargetKey>();
  expect_every_name_round_trips<WapiObject>();
  // The agent kinds are written as core writes them.
  EXPECT_EQ(write_object(core::AgentKind::ElasticAgent),
            core::agent_kind_to_json(core::AgentKind::ElasticAgent));
}

// This function takes the bare name rather than a JSON value. It is as strict about case as the
// JSON reader and words an unknown variant the same way.
TEST(SpecEnumerations, ParamTypeFromStr) {
  using tav::testing::FailsWith;
  using tav::testing::HasValue;
  EXPECT_THAT(param_type_from_name("secret"), HasValue(ParamType::Secret));
  EXPECT_THAT(param_type_from_name("Secret"),
              FailsWith("unknown variant `Secret`, expected one of `string`, `integer`, `number`, `boolean`, "
                        "`duration`, `list`, `table`, `secret`"));
}

}  // namespace
}  // namespace tav::spec
