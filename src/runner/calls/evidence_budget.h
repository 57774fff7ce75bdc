// A run's evidence items: accepted against the run's byte budget, tied to their step, and named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/run_result.h"
#include "runner/calls/run_state.h"

namespace tav::runner::calls {

struct EvidenceAdded {
  bool accepted = false;
  std::uint64_t position = 0;  // in the run's evidence list, when accepted
};

// Appends an item unless its bytes would take the run's evidence past `max_evidence` (equal is
// accepted; `capture_always` accepts everything). With `link`, the item's position is also listed in
// its step's evidence (when the step exists). A refused item is dropped: its caller, which may try
// a smaller one, names it with `note_missing_evidence` when it keeps none. An accepted
// one goes to the run's evidence sink when it has one, and the item that the sink wrote keeps no
// bytes (`written`).
EvidenceAdded add_evidence(RunState& state, std::optional<std::uint64_t> step, std::string name,
                           api::EvidenceKind kind, std::string_view media_type, std::string bytes, bool link);

// `add_evidence` linked to its step.
bool push_evidence(RunState& state, std::uint64_t step, std::string name, api::EvidenceKind kind,
                   std::string_view media_type, std::string bytes);

// Whether an item of `size` bytes would be accepted now (`add_evidence`).
bool evidence_fits(const RunState& state, std::uint64_t size);

// Evidence that the run meant to keep and did not: what it is ("screenshot", "snapshot", "console
// log", "network log", "trace"), the label of a screenshot call's picture, its step (none for the
// run's own evidence in a run without steps), and why not.
struct MissingEvidence {
  std::string_view what;
  std::optional<std::string_view> label;
  std::optional<std::uint64_t> step;
  // Whether it was taken, and then refused by the budget ("was not kept"), or never came ("was not
  // taken").
  bool taken = false;
  std::string reason;
};

// The most bytes of note lines that a run keeps about missing evidence; the lines past it are
// counted, and the result says how many ("[3 more notes of evidence not kept]").
inline constexpr std::uint64_t kEvidenceNoteBytes = 65'536;

// Records the note line of `missing` for the run's output, as its steps and soft failures that the
// run did not keep are named there: `[the snapshot of step 2 "open the site map" was not taken:
// the page's accessibility tree took longer than 10 s]`, the step numbered from 1 and its name
// quoted (cut to `api::kMessageTextChars` characters), a screenshot call's label after the kind
// (`the screenshot "after save" of step 3 "pay"`), and "of the run" without a step. The evidence list
// itself keeps one entry a file. The line is masked with the rest of the output when the result is
// finished.
void note_missing_evidence(RunState& state, const MissingEvidence& missing);

// Why an item that `add_evidence` refused was not kept: "it did not fit in the run's evidence
// budget of 16777216 bytes".
std::string budget_reason(const RunState& state);

// The note lines of the missing evidence, for the end of the run's output: each recorded line, then
// "[N more notes of evidence not kept]" when the bound left some out.
std::vector<std::string> missing_evidence_lines(const RunState& state);

// The name of evidence that a step's own call takes. With `capture_always`, its file name
// (`step_evidence_file`, the label masked as the run keeps texts), numbered ("…-2.png",
// "…-3.png") when an earlier entry has that name; otherwise "<run id>-<items so far>".
std::string evidence_part_name(const RunState& state, std::uint64_t step,
                               std::optional<std::string_view> label, std::string_view extension);

}  // namespace tav::runner::calls
