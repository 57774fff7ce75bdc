#include "agent/wire/case_poll.h"

#include <algorithm>
#include <utility>

#include "base/text/utf8.h"

namespace tav::agent::wire {

std::string write_case_poll_request(const CasePollRequest& request) {
  const bool has_long_note = std::any_of(request.held.begin(), request.held.end(), [](const HeldCase& held) {
    return held.note && text::count_chars(*held.note) > kMaxHeldNoteChars;
  });
  if (!has_long_note) return json::write_compact(request);
  CasePollRequest clipped = request;
  for (HeldCase& held : clipped.held) {
    if (held.note) held.note = std::string(text::clip_chars(*held.note, kMaxHeldNoteChars));
  }
  return json::write_compact(clipped);
}

std::vector<HeldCase> merge_held_cases(std::vector<HeldCase> claimed, std::vector<HeldCase> spooled) {
  std::vector<HeldCase> held;
  held.reserve(claimed.size() + spooled.size());
  auto add = [&held](HeldCase entry) {
    const auto same = std::find_if(held.begin(), held.end(), [&entry](const HeldCase& listed) {
      return listed.case_id == entry.case_id;
    });
    if (same == held.end()) {
      held.push_back(std::move(entry));
      return;
    }
    const bool replaces = entry.attempt > same->attempt || (entry.attempt == same->attempt && !same->started);
    if (replaces) *same = std::move(entry);
  };
  for (HeldCase& entry : claimed) add(std::move(entry));
  for (HeldCase& entry : spooled) add(std::move(entry));
  std::stable_sort(held.begin(), held.end(),
                   [](const HeldCase& left, const HeldCase& right) { return left.case_id < right.case_id; });
  return held;
}

Result<CasePoll> read_case_poll(std::string_view body) { return json::read_text<CasePoll>(body); }

std::string_view secret_lookup_name(std::string_view reference) {
  const std::size_t version = reference.rfind("@v");
  if (version == std::string_view::npos) return reference;
  return reference.substr(0, version);
}

}  // namespace tav::agent::wire
