// The wait and the pointer probe of element input, over a try that the caller supplies, so that
// their cadence, their messages and their handling of abandoned tries do not depend on a page.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.h"
#include "runner/api/step_error.h"
#include "runner/engine/run_control.h"
#include "runner/input/actionability.h"

namespace tav::runner::input::internal {

// One try of the check with the options it is given.
using CheckTry = std::function<boost::asio::awaitable<page::FrameResult<CheckOutcome>>(ActionableOptions)>;

// `wait_actionable` over `try_once`: each try raced against a timer at the later of `deadline` and
// now + 100 ms; an abandoned try keeps the last state (NoAnswer when there is none).
boost::asio::awaitable<api::StepResult<ActionablePoint>> wait_with(time::MonotonicInstant deadline,
                                                                   engine::RunControl& control,
                                                                   std::string_view description,
                                                                   ActionableOptions options,
                                                                   CheckTry try_once);

}  // namespace tav::runner::input::internal
