// A run's evidence items: accepted against the run's byte budget, tied to their step, and named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/api/run_result.h"
#include "runner/calls/run_state.h"

namespace tav::runner::calls {

struct EvidenceAdded {
  bool accepted = false;
  std::uint64_t position = 0;  // in the run's evidence list, when accepted
};

// Appends an item unless its bytes would take the run's evidence past `max_evidence` (equal is
// accepted; `capture_always` accepts everything). With `link`, the item's position is also listed in
// its step's evidence (when the step exists). A refused item is dropped without a word. An accepted
// one goes to the run's evidence sink when it has one, and the item that the sink wrote keeps no
// bytes (`written`).
EvidenceAdded add_evidence(RunState& state, std::optional<std::uint64_t> step, std::string name,
                           api::EvidenceKind kind, std::string_view media_type, std::string bytes, bool link);

// `add_evidence` linked to its step.
bool push_evidence(RunState& state, std::uint64_t step, std::string name, api::EvidenceKind kind,
                   std::string_view media_type, std::string bytes);

// The name of evidence that a step's own call takes. With `capture_always`, its file name
// (`step_evidence_file`, the label masked as the run keeps texts), numbered ("…-2.png",
// "…-3.png") when an earlier entry has that name; otherwise "<run id>-<items so far>".
std::string evidence_part_name(const RunState& state, std::uint64_t step,
                               std::optional<std::string_view> label, std::string_view extension);

}  // namespace tav::runner::calls
