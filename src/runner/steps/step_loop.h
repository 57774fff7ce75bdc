// The step loop: every script call of a run (but the cleanup request) passes through `run_call`,
// one at a time. It checks that the run may still act, answers `step`, `print`, `secret`, `assert`
// and `softAssert` itself, bounds the counted calls of each phase, runs the others through the
// dispatcher against the run's deadline (once more when a pop-up closed under a failed call), and
// turns an error into the run's failure. Around every call but `step`, `print` and `secret` it keeps
// the call's trace: an action record, a frame after an action, the live board's current action.
//
// Ending a step closes its record and, as the test's evidence setting asks, takes a screenshot (a
// smaller JPEG when the PNG does not fit the budget) and a snapshot of the surface: one after the
// other, each within 10 s, at the end of a step that passed; side by side within 5 s in all at the
// end of a step that failed, whose page may no longer answer. What is not kept is named by a note
// line of the run's output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/run_result.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/engine/run_control.h"
#include "runner/engine/script_call.h"

namespace tav::runner::steps {

// Answers one script call `op` with its arguments (a JSON array) and script line: a value (null for
// calls that return nothing) or an error text.
boost::asio::awaitable<engine::ScriptReply> run_call(calls::RunState& state, std::string_view op,
                                                     const json::Value& args,
                                                     std::optional<std::uint32_t> line);

// Ends the running step (there is one) with its outcome, error and line, publishes the steps, and
// takes the step's evidence when the evidence setting asks for it (a failed step's within one bound of
// 5 s). Never fails.
boost::asio::awaitable<void> finish_step(calls::RunState& state, api::StepOutcome outcome,
                                         std::optional<std::string> error, std::optional<std::uint32_t> line);

// A screenshot (PNG, or a JPEG of quality 60 when the PNG does not fit the budget) and, with
// `with_tree`, a snapshot of the surface, as evidence of step `step`; each capture within 10 s. What
// fails, does not come in time or does not fit is left out and named by a note line
// (`calls::note_missing_evidence`).
boost::asio::awaitable<void> capture_step_evidence(calls::RunState& state, std::uint64_t step,
                                                   std::optional<std::string> label, bool with_tree);

// Ends a phase (the main part, or the cleanup functions) with its failure, if any: the running
// step takes the failure (a step "start" is begun for a run that named none), and the phase's
// outcome and message come back. A stop after the `--step` step passes with its message.
boost::asio::awaitable<calls::PhaseResult> finish_phase(calls::RunState& state,
                                                        const std::optional<engine::RunFailure>& failure);

}  // namespace tav::runner::steps
