// The kinds of agent a specification object is meant for: this test-runner agent or one of the
// outside collector agents.
#pragma once

#include <array>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/json/record.h"

namespace tav::core {

// In the order their names are listed in messages.
enum class AgentKind { Telegraf, ElasticAgent, TavolinAgent, Vector, Logstash, Alloy };

// The names, indexed by the kind's position.
inline constexpr std::array<std::string_view, 6> kAgentKindNames = {
    "telegraf", "elastic-agent", "tavolin-agent", "vector", "logstash", "alloy",
};

std::string_view agent_kind_name(AgentKind kind);

// The kind named exactly `text` (case-sensitive, nothing trimmed). Fails with
// "unknown AgentKind \"<text>\"", the text in quoted form.
Result<AgentKind> agent_kind_from_name(std::string_view text);

// The kind's name as a JSON string.
nlohmann::json agent_kind_to_json(AgentKind kind);

}  // namespace tav::core

// Records read a kind from its name or from a one-key table ({"telegraf": null}) and write its
// name; other values fail as "invalid type: …, expected string or map".
template <>
struct tav::json::Enum<tav::core::AgentKind> {
  static constexpr std::string_view name = "AgentKind";
  static constexpr const auto& names = core::kAgentKindNames;
  static constexpr bool one_key_table = true;
};
