// The checkpoints of test scripts: `expectUrl`, `expectVisible`, `expectHidden`, `expectTable`,
// `expectImage` and `expectValue`. Each one checks its arguments, takes a deadline from the call's
// `timeout` option, and then looks at the run's surface again and again until its expectation holds,
// the deadline passes or the run stops. The surface is the run's (`RunState::surface`). One that holds
// answers the script with a JSON value; one that does not fails with a message that says what was expected
// and what was seen.
//
// A checkpoint makes at least one attempt, whatever its deadline. Between attempts it pauses on a
// timer (at most 100 ms, 150 ms for images, never past its deadline). Besides its answer it leaves
// only the current call's action result and frame note in the `RunState`, and the note of a fallback
// selector that matched.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::checkpoints {

// Whether `op` names one of the checkpoints above (`expectText` is not one: the dispatcher compares
// texts itself).
bool is_checkpoint(std::string_view op);

// Carries out the checkpoint `op` with its arguments (a JSON array; a missing argument reads as
// null) for the run of `state`. Nothing when `op` is not a checkpoint, before any argument is read:
// the dispatcher then goes on with its own operations. Otherwise the checkpoint's answer, or its
// `StepError`: `Fail` when the expectation did not hold in time, `Error` for a wrong call, `Stopped`
// when the run stops while it waits. May be abandoned at any wait.
boost::asio::awaitable<std::optional<api::StepResult<json::Value>>> run_checkpoint(calls::RunState& state,
                                                                                   std::string_view op,
                                                                                   const json::Value& args);

}  // namespace tav::runner::checkpoints
