// The script API dispatcher: every `app` call that the step loop does not answer itself is
// checked here and carried out on the run's surface.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// Carries out the call `op` with its arguments (a JSON array) for the run of `state`. Yields the
// call's answer to the script (null for a call that returns nothing).
boost::asio::awaitable<api::StepResult<json::Value>> dispatch_step(calls::RunState& state,
                                                                   std::string_view op,
                                                                   const json::Value& args);

}  // namespace tav::runner::steps
