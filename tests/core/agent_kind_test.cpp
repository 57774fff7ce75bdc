/*
 * Checks that agent kind names convert to AgentKind and back without loss, and that a near miss is
 * refused. One table drives both directions: a row with a kind must read, name and serialise
 * consistently, and a row without one must fail with its text quoted in the message.
 */
#include "core/agent_kind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/nlohmann.h"
#include "testing/result_matchers.h"

namespace tav::core {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// Matching neither trims nor folds case, so "vector " and "Telegraf" are unknown, as is the
// underscore spelling "elastic_agent".
TEST(AgentKind, MatchesNamesExactlyAndWritesThemBack) {
  const struct {
    std::string name;
    std::optional<AgentKind> kind;
    std::string quoted;  // as the message of agent_kind_from_name shows an unknown text
  } cases[] = {
      {"telegraf", AgentKind::Telegraf, ""},
      {"elastic-agent", AgentKind::ElasticAgent, ""},
      {"tavolin-agent", AgentKind::TavolinAgent, ""},
      {"vector", AgentKind::Vector, ""},
      {"logstash", AgentKind::Logstash, ""},
      {"alloy", AgentKind::Alloy, ""},
      {"Telegraf", std::nullopt, R"("Telegraf")"},
      {"TELEGRAF", std::nullopt, R"("TELEGRAF")"},
      {"elastic_agent", std::nullopt, R"("elastic_agent")"},
      {"elastic", std::nullopt, R"("elastic")"},
      {"", std::nullopt, R"("")"},
      {" vector", std::nullopt, R"(" vector")"},
      {"vector ", std::nullopt, R"("vector ")"},
      {"alloy\n", std::nullopt, R"("alloy\n")"},
      {"a\"b", std::nullopt, R"("a\"b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind) {
      EXPECT_THAT(agent_kind_from_name(c.name), HasValue(*c.kind));
      EXPECT_EQ(agent_kind_name(*c.kind), c.name);
      EXPECT_EQ(agent_kind_to_json(*c.kind), nlohmann::json(c.name));
      continue;
    }
    // The quoted column holds the escaped form: a newline in the name appears as \n in the
    // message.
    EXPECT_THAT(agent_kind_from_name(c.name), FailsWith("unknown AgentKind " + c.quoted));
  }
}

}  // namespace
}  // namespace tav::core
