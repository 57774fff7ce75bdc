// Agent kinds and selectors inside records: their forms come with the types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "base/json/value.h"
#include "core/agent_kind.h"
#include "core/selector.h"
#include "testing/result_matchers.h"

namespace tav::core {
namespace {

// A small record that exists only to carry both types through the generic JSON code. Equality is
// needed to compare a read value with the expected one.
struct Target {
  AgentKind kind = AgentKind::Telegraf;
  Selector selector;
  friend bool operator==(const Target&, const Target&) = default;
};

}  // namespace
}  // namespace tav::core

// The specialisation has to stand outside tav::core and ahead of the first read or write of a
// Target, hence the namespaces closed above and reopened below.
template <>
struct tav::json::Record<tav::core::Target> {
  static constexpr std::string_view name = "Target";
  static constexpr auto members = std::tuple{
      required("kind", &core::Target::kind),
      defaulted("selector", &core::Target::selector),
  };
};

namespace tav::core {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// The text must be valid JSON, because the parse result is unwrapped unchecked; only errors from
// reading the record are returned.
Result<Target, json::ReadError> read(std::string_view text) {
  return json::read_value<Target>(json::parse(text).value());
}

TEST(CoreRecordForms, ReadAndWriteAgentKindsAndSelectors) {
  const Target target{.kind = AgentKind::Alloy, .selector = {.match_labels = {{"team", "web"}}}};
  // A kind is read from a plain string or from a map with the name as key and null as value, but
  // is written as the string.
  EXPECT_THAT(read(R"({"kind": {"alloy": null}, "selector": {"matchLabels": {"team": "web"}}})"),
              HasValue(target));
  EXPECT_EQ(json::write_compact(target), R"({"kind":"alloy","selector":{"matchLabels":{"team":"web"}}})");
  EXPECT_THAT(read(R"({"kind": 1})"), FailsWith("kind: invalid type: integer `1`, expected string or map"));
  EXPECT_THAT(read(R"({"kind": "Alloy"})"),
              FailsWith("kind: unknown variant `Alloy`, expected one of `telegraf`, `elastic-agent`, "
                        "`tavolin-agent`, `vector`, `logstash`, `alloy`"));
  // The selector may be left out, but an explicit null is not the same as leaving it out and is
  // refused.
  EXPECT_THAT(read(R"({"kind": "alloy", "selector": null})"),
              FailsWith("selector: selector must be a table"));
}

}  // namespace
}  // namespace tav::core
