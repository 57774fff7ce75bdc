/*
 * Checks evidence against the run's byte limit, appends what is accepted to the run's list and
 * turns what is missing into note lines for the output. A caller first gets a name from
 * `evidence_part_name`, then hands it over with the bytes to `add_evidence`; the name depends on
 * the list as it stands, so nothing may be added between the two calls. After a refusal,
 * `budget_reason` gives the reason text for `note_missing_evidence`, and `missing_evidence_lines`
 * returns the recorded notes.
 */
#include "runner/calls/evidence_budget.h"

#include <algorithm>
#include <utility>

#include "base/text/quote.h"
#include "fmt/format.h"
#include "runner/api/evidence.h"
#include "runner/api/evidence_text.h"
#include "runner/api/message_text.h"

namespace tav::runner::calls {

EvidenceAdded add_evidence(RunState& state, std::optional<std::uint64_t> step, std::string name,
                           api::EvidenceKind kind, std::string_view media_type, std::string bytes,
                           bool link) {
  const std::uint64_t size = bytes.size();
  // A refusal leaves the state untouched, so a smaller item can still be tried.
  if (!evidence_fits(state, size)) return {};
  // Counts the bytes as received: neither the masking nor the release of written bytes below
  // changes the sum.
  state.evidence_bytes += size;
  // Read before the `push_back` below, so it is the index the new item gets: 3 when three items
  // are kept.
  const std::uint64_t position = state.evidence.size();
  if (link && step && *step < state.steps.size()) state.steps[*step].evidence.push_back(position);
  bool written = false;
  if (const auto& sink = state.options.evidence_sink) {
    // Only the sink gets the masked copy; without one the bytes go out as they are. `name` must be
    // used here, before it is moved into the item. When the write fails, the item keeps its bytes
    // and `written` stays false.
    const auto masked = api::masked_evidence_bytes(kind, bytes, state.secret_mask());
    written = sink->write(name, masked ? std::string_view(*masked) : std::string_view(bytes));
    // Given back, not just emptied: a run of many steps would otherwise keep each one's capacity.
    if (written) std::string().swap(bytes);
  }
  state.evidence.push_back(api::Evidence{.part = std::move(name),
                                         .step = step,
                                         .kind = kind,
                                         .media_type = std::string(media_type),
                                         .bytes = std::move(bytes),
                                         .written = written});
  return EvidenceAdded{true, position};
}

bool evidence_fits(const RunState& state, std::uint64_t size) {
  return state.options.capture_always || state.evidence_bytes + size <= state.input.limits.max_evidence;
}

void note_missing_evidence(RunState& state, const MissingEvidence& missing) {
  std::string whose = std::string(missing.what);
  if (missing.label) whose += " " + text::quoted(api::truncate_text(*missing.label, api::kMessageTextChars));
  // The index is checked before the name is read; a step that is not in the list is given by
  // number alone, index 4 as "step 5".
  if (missing.step && *missing.step < state.steps.size()) {
    const std::string& name = state.steps[*missing.step].name;
    whose += fmt::format(" of step {} {}", *missing.step + 1,
                         text::quoted(api::truncate_text(name, api::kMessageTextChars)));
  } else if (missing.step) {
    whose += fmt::format(" of step {}", *missing.step + 1);
  } else {
    whose += " of the run";
  }
  std::string line =
      fmt::format("[the {} was not {}: {}]", whose, missing.taken ? "kept" : "taken", missing.reason);
  // One long line does not close the notes: with 65,500 bytes used, a line of 50 is counted as
  // dropped, yet a later one of 30 is still kept.
  if (state.evidence_note_bytes + line.size() > kEvidenceNoteBytes) {
    ++state.evidence_notes_dropped;
    return;
  }
  state.evidence_note_bytes += line.size();
  state.evidence_notes.push_back(std::move(line));
}

std::string budget_reason(const RunState& state) {
  return fmt::format("it did not fit in the run's evidence budget of {} bytes",
                     state.input.limits.max_evidence);
}

std::vector<std::string> missing_evidence_lines(const RunState& state) {
  std::vector<std::string> lines = state.evidence_notes;
  if (state.evidence_notes_dropped > 0)
    lines.push_back(fmt::format("[{} more notes of evidence not kept]", state.evidence_notes_dropped));
  return lines;
}

bool push_evidence(RunState& state, std::uint64_t step, std::string name, api::EvidenceKind kind,
                   std::string_view media_type, std::string bytes) {
  return add_evidence(state, step, std::move(name), kind, media_type, std::move(bytes), true).accepted;
}

std::string evidence_part_name(const RunState& state, std::uint64_t step,
                               std::optional<std::string_view> label, std::string_view extension) {
  // The item count makes the name unique, since it grows with each accepted item; after a refusal
  // the next call returns the same name again.
  if (!state.options.capture_always) return api::server_evidence_part(state.run_id, state.evidence.size());
  const std::string_view step_name =
      step < state.steps.size() ? std::string_view(state.steps[step].name) : "";
  // The label is the script's text, which may hold a secret: masked before it becomes the name,
  // whose slug no mask would find it in (its letters made small, its blanks dashes).
  std::optional<std::string> masked_label;
  if (label) masked_label = state.secret_mask().mask(*label);
  std::string name = api::step_evidence_file(step, step_name, masked_label, extension);
  const auto taken = [&state](std::string_view candidate) {
    return std::any_of(state.evidence.begin(), state.evidence.end(),
                       [&](const api::Evidence& kept) { return kept.part == candidate; });
  };
  if (!taken(name)) return name;
  // A second capture under the same label must not overwrite the first file: number it.
  const std::string stem = name.substr(0, name.size() - extension.size() - 1);
  // Ends at the first free number: with "save.png" and "save-2.png" kept, it returns "save-3.png".
  // The stem is cut by length, so `extension` must be the name's own ending, without the dot.
  for (std::size_t number = 2;; ++number) {
    std::string numbered = fmt::format("{}-{}.{}", stem, number, extension);
    if (!taken(numbered)) return numbered;
  }
}

}  // namespace tav::runner::calls
