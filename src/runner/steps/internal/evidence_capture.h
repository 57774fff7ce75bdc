// The captures of a step's evidence: a screenshot (a smaller JPEG when the PNG does not fit the
// run's evidence budget) and a snapshot of the surface, each by a bound, and what the run keeps of
// them. What does not come in time, fails, or does not fit is named by a note line of the run's
// output (`calls::note_missing_evidence`), never dropped without a word.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/calls/run_state.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::steps::internal {

// When a capture must have come, and how a note names one that did not.
struct CaptureBound {
  time::MonotonicInstant until;
  // The bound as the note names it ("took longer than 10 s").
  std::chrono::seconds named{0};
  // The run's end cut the bound short (`calls::capture_limit`): the note says the run's time was up.
  bool run_end = false;
};

// A bound of `limit` from now, cut at the run's deadline plus the grace it leaves for its last
// pictures (`calls::capture_limit`).
CaptureBound capture_bound(const calls::RunContext& run, std::chrono::seconds limit);

// The picture of a step: the bytes to keep (a PNG, or the JPEG when the PNG did not fit), or why
// there are none.
struct StepPicture {
  std::optional<std::vector<std::uint8_t>> bytes;
  bool jpeg = false;
  // Why no picture is kept; `taken` when one came and the budget refused it.
  std::string missing;
  bool taken = false;
};

// A PNG screenshot by `bound`; when it does not fit the run's evidence budget, a JPEG of quality 60
// within a new bound of `jpeg_limit` from then, or by `bound` itself when none is given.
boost::asio::awaitable<StepPicture> capture_picture(const calls::RunState& state, CaptureBound bound,
                                                    std::optional<std::chrono::seconds> jpeg_limit);

// The snapshot document of the surface (its location with the member "tree") by `bound`, or why
// none came.
struct StepSnapshot {
  std::optional<json::Value> document;
  std::string missing;
};
boost::asio::awaitable<StepSnapshot> capture_snapshot(const calls::RunContext& run, CaptureBound bound);

// Keeps the picture as evidence of `step` under its part name (`label` for a screenshot call's), or
// notes why there is none, also when the budget refuses it.
void keep_picture(calls::RunState& state, std::uint64_t step, std::optional<std::string_view> label,
                  StepPicture picture);

// Keeps the snapshot (masked, its titles cut) as evidence of `step`, or notes why there is none.
void keep_snapshot(calls::RunState& state, std::uint64_t step, std::optional<std::string_view> label,
                   StepSnapshot snapshot);

}  // namespace tav::runner::steps::internal
