// When the waits of a script call end, and the two operations on selector lists that every owner
// of a list shares: the check that a list fits the run's surface, and the note of a fallback match.
//
// No rule clamps its instant to now: with less than 250 ms of the run left, a wait's end has
// already passed, and the wait ends at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "base/time/clock.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::calls {

// The end of a wait without a time-out option: now + 10 s, but no later than 250 ms before the
// run's deadline.
time::MonotonicInstant default_wait_deadline(const RunContext& state);

// The end of a wait whose `timeout` option (milliseconds; negative, NaN and infinite count as
// absent) defaults to 10 s; no later than 250 ms before the run's deadline.
time::MonotonicInstant wait_deadline(const RunContext& state, std::optional<double> timeout_ms);

// The end of a call whose own `timeout` may use the rest of the run: the run's deadline when
// absent, else the earlier of now + the time-out and the deadline.
time::MonotonicInstant step_deadline(const RunContext& state, std::optional<double> timeout_ms);

// How long one capture of evidence (a call's frame, a step's screenshot or snapshot) may take:
// `limit`, but never past the run's deadline plus 2 s, the grace that the end of a run leaves for its
// last pictures; zero once that has passed. A page that keeps its browser busy (a flood of console
// messages, thousands of frames) thus cannot hold the run past its deadline with evidence that its
// browser does not deliver.
std::chrono::nanoseconds capture_limit(const RunContext& state, std::chrono::nanoseconds limit);

// Records that the selector at `index` of `selectors` matched after the earlier ones missed: the
// call's traced `fallback` and the output line "selector fallback: matched #<n> <matched> after
// primary <primary> missed". Nothing for index 0 or a list of one.
void note_selector_fallback(RunState& state, std::span<const api::ScriptSelector> selectors,
                            std::size_t index);

// The first selector of the list that cannot be used on the run's surface, as the call's error.
std::optional<api::StepError> check_selectors_fit_surface(const RunContext& state,
                                                          std::span<const api::ScriptSelector> selectors);

}  // namespace tav::runner::calls
