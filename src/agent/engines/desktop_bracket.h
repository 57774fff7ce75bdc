// The bracket around every desktop run, whatever started it: after the caller has held the desktop
// and has the worker, the test's app is admitted, the desktop is prepared by a cleanup that must
// come out clean, the test runs, the desktop is cleaned after it, and what both cleanups did is
// appended to the result's output. A refusal before the run becomes an error result
// "desktop: <refusal>".
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "agent/runs/engines.h"
#include "base/time/clock.h"
#include "runner/api/run_result.h"
#include "runner/run/run_test.h"

namespace tav::agent {

// Starts the test on the worker; called only after a successful preparation.
using DesktopTestRun = std::function<boost::asio::awaitable<runner::api::RunResult>(
    runner::run::DesktopEngine worker, runner::run::RunInput input)>;

// The whole road of one desktop run on `engines` for a caller that holds the desktop: the worker,
// the admission of `input`'s app (the run then starts that app), the bracket. Never fails.
boost::asio::awaitable<runner::api::RunResult> run_with_desktop_bracket(Engines& engines,
                                                                        const runner::run::RunInput& input,
                                                                        DesktopTestRun run,
                                                                        const time::Clock& clock);

}  // namespace tav::agent
