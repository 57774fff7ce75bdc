// Evidence entries of a run result: their part names and the rule by which they are added.
//
// A run for the server names an entry by the run's id and the entry's position ("<run id>-0",
// "<run id>-1", …), so names are unique within a result and need no extension. A local run with
// an output directory names its entries as files: "01-log-in.png" (the step's position plus one,
// the slug of the step's name, the slug of the capture's label when it has one, the extension),
// "console.json", "network.json", "trace.json", "frames/0001.jpg".
//
// Entries are added so that positions run from 0 without gaps: an entry that the evidence byte
// budget refuses takes no position, and the next kept entry takes the position (and so the server
// name) that it would have had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "runner/api/run_result.h"

namespace tav::runner::api {

// "<run id>-<position>", the run id in its 36-character form.
std::string server_evidence_part(const Uuid& run_id, std::size_t position);

// The slug of a text for file names: ASCII letters in lower case and ASCII digits kept, every run
// of other characters one "-", no "-" at either end, at most 48 characters; "step" when nothing is
// left.
std::string evidence_slug(std::string_view text);

// The file name of evidence that a step's own call took: "<position + 1, two digits at
// least>-<slug of the step's name>[-<slug of the label>].<extension>", the extension "png" or "jpg"
// for screenshots and "snapshot.json" for snapshots.
std::string step_evidence_file(std::size_t step_position, std::string_view step_name,
                               std::optional<std::string_view> label, std::string_view extension);

// "console.json", "network.json", "trace.json": the evidence kind's name and ".json".
std::string log_evidence_file(EvidenceKind kind);

// "frames/" and the frame's number with four digits at least, then ".jpg".
std::string frame_evidence_file(std::uint32_t frame_number);

// How a run keeps its evidence entries.
struct EvidenceKeeping {
  // The evidence byte budget of a run for the server; none for a local run with an output
  // directory, which keeps every entry.
  std::optional<std::uint64_t> budget;
  // The bytes of the entries kept so far.
  std::uint64_t kept_bytes = 0;
};

// One entry on its way into a result.
struct NewEvidence {
  EvidenceKind kind = EvidenceKind::Screenshot;
  std::string media_type;
  // Position in the result's `steps` of the step that the entry belongs to.
  std::uint64_t step = 0;
  // Taken by the step's own call (a screenshot, a snapshot), so the step lists it.
  bool taken_by_step = false;
  // Its file name in an output directory; unused for a run for the server.
  std::string file_name;
  std::string bytes;
};

// Appends `entry` to `result.evidence` unless the budget refuses it (the kept bytes plus its size
// above the budget); a step that took it lists its position when that step is inside `steps`.
// Gives the entry's position, or none when it was refused.
std::optional<std::size_t> add_evidence(RunResult& result, EvidenceKeeping& keeping, NewEvidence entry);

}  // namespace tav::runner::api
