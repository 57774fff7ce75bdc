// `app.request(method, url, opts)`: an HTTP request of the script's own, in browser and desktop
// tests alike. It leaves the runner only through the run's guard proxy, so the test's host policy
// applies to it as to the browser's traffic; a host outside the policy fails the whole run, not only
// the call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// The call. Leaves {"method", "url"} (the URL masked and clipped) as the step's arguments and, after
// an exchange, {"status", "durationMs"} as its result.
boost::asio::awaitable<api::StepResult<json::Value>> request_step(calls::RunState& state,
                                                                  const json::Value& args);

}  // namespace tav::runner::steps
