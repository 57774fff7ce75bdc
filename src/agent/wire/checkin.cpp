#include "agent/wire/checkin.h"

#include <fmt/core.h>

#include "agent/wire/logged_text.h"
#include "base/json/messages.h"

namespace tav::agent::wire {
namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the closing bracket of `body` stands when the whole document is an empty array, as the
// reader counts places (line from 1, bytes of that line up to and including the bracket).
std::optional<std::pair<std::size_t, std::size_t>> empty_array_end(std::string_view body) {
  std::size_t index = 0;
  while (index < body.size() && is_json_white_space(body[index])) ++index;
  if (index == body.size() || body[index] != '[') return std::nullopt;
  ++index;
  while (index < body.size() && is_json_white_space(body[index])) ++index;
  if (index == body.size() || body[index] != ']') return std::nullopt;
  const std::string_view before = body.substr(0, index + 1);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  return std::pair{line, column};
}

}  // namespace

SlotUse monitor_slot_use(std::uint32_t total, std::uint32_t free) {
  return SlotUse{.busy = free >= total ? 0 : total - free, .total = total};
}

std::string write_checkin_request(const CheckinRequest& request) { return json::write_compact(request); }

std::string drained_text(const Drained& drained) {
  std::string text = "Drained by the server";
  if (drained.reason) text += fmt::format(": {}", logged_text(*drained.reason));
  text += "; monitors keep running, no new suite cases, sessions or trial runs";
  return text;
}

Result<CheckinResponse> read_checkin_response(std::string_view body) {
  TAV_TRY(auto response, json::read_text<CheckinResponse>(body));
  // Every member has a default, so the record reader takes an empty array; the answer must give
  // at least its first value in that form.
  if (const auto place = empty_array_end(body)) {
    return make_error("{} at line {} column {}",
                      json::invalid_length(0, "struct CheckinResponse with 3 elements"), place->first,
                      place->second);
  }
  return response;
}

Result<Drained> read_drained(std::string_view text) { return json::read_text<Drained>(text); }

}  // namespace tav::agent::wire
