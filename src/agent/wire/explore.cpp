#include "agent/wire/explore.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "base/text/quote.h"

namespace tav::agent::wire {
namespace {

constexpr std::array<std::string_view, 6> kExploreOpNames = {"open", "do", "observe", "close", "try", "run"};

}  // namespace

std::uint32_t explore_capacity(std::uint32_t configured_sessions, std::size_t held_sessions) {
  if (held_sessions >= configured_sessions) return 0;
  return configured_sessions - static_cast<std::uint32_t>(held_sessions);
}

std::string write_explore_poll_request(std::vector<Uuid> sessions, std::uint32_t capacity,
                                       std::optional<std::vector<Uuid>> live) {
  if (live) std::sort(live->begin(), live->end());
  return json::write_compact(
      ExplorePollRequest{.sessions = std::move(sessions), .capacity = capacity, .live = std::move(live)});
}

Result<ExploreOp> explore_op_from_name(std::string_view text) {
  for (std::size_t index = 0; index < kExploreOpNames.size(); ++index) {
    if (kExploreOpNames[index] == text) return static_cast<ExploreOp>(index);
  }
  return make_error("unknown ExploreOp {}", text);
}

json::Value unknown_request_answer(std::string_view op) {
  // Quoted: the op is the server's text, and whatever it holds stays one readable word here.
  return json::Value{{"error", fmt::format("unknown request {}; update Tavolin Agent", text::quoted(op))}};
}

Result<ExplorePoll> read_explore_poll(std::string_view body) { return json::read_text<ExplorePoll>(body); }

Result<ExploreRequest> read_explore_request(std::string_view text) {
  return json::read_text<ExploreRequest>(text);
}

std::string write_explore_answer(const Uuid& id, const json::Value& answer) {
  return json::write_compact(ExploreAnswer{.id = id, .answer = answer});
}

}  // namespace tav::agent::wire
