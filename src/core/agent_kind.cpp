/*
 * Maps agent kinds to names and back through one array. A kind's enumerator value is its index
 * there, so the enum and the array must keep the same order.
 */
#include "core/agent_kind.h"

#include <cassert>
#include <optional>

#include "base/json/messages.h"
#include "base/json/nlohmann.h"
#include "base/text/quote.h"

namespace tav::core {
namespace {

std::optional<AgentKind> find_kind(std::string_view name) {
  for (std::size_t index = 0; index < kAgentKindNames.size(); ++index) {
    if (kAgentKindNames[index] == name) return static_cast<AgentKind>(index);
  }
  return std::nullopt;
}

}  // namespace

std::string_view agent_kind_name(AgentKind kind) {
  // For a value outside the array, at throws std::out_of_range instead of reading past the end.
  return kAgentKindNames.at(static_cast<std::size_t>(kind));
}

Result<AgentKind> agent_kind_from_name(std::string_view text) {
  if (const auto kind = find_kind(text)) return *kind;
  return make_error("unknown AgentKind {}", text::quoted(text));
}

nlohmann::json agent_kind_to_json(AgentKind kind) { return std::string(agent_kind_name(kind)); }

}  // namespace tav::core
