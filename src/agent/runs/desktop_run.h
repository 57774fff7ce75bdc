// The one road of every desktop run, whatever started it (a monitor run, a suite case, a trial):
// after the caller has held the desktop, the worker is made sure of, the test's app is admitted,
// the desktop is prepared by a cleanup that must come out clean, the test runs, the desktop is
// cleaned after it, and what both cleanups did is appended to the result's output.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "agent/runs/engines.h"
#include "agent/runs/run_input.h"
#include "base/time/clock.h"
#include "runner/api/run_result.h"
#include "runner/run/run_test.h"

namespace tav::agent::runs {

// Starts the test on the worker; called only after a successful preparation.
using DesktopTestRun = std::function<boost::asio::awaitable<runner::api::RunResult>(
    runner::run::DesktopEngine worker, runner::run::RunInput input)>;

// Why a desktop run stopped before its preparation: the worker did not start, or the test's app
// was not admitted; `text` is the engines' own.
struct DesktopRefusal {
  enum class Step { Worker, Admission };
  Step step = Step::Worker;
  std::string text;
};

// A desktop run's result (a failed preparation is an error result "desktop: <failure>" of the
// admitted input), or the refusal that came before it, which each caller answers in its own way.
using DesktopRunOutcome = std::variant<runner::api::RunResult, DesktopRefusal>;

// The whole road of one desktop run on `engines` for a caller that holds the desktop: the worker,
// the admission of `input`'s app (the run then starts that app), the bracket.
boost::asio::awaitable<DesktopRunOutcome> run_with_desktop_bracket(Engines& engines,
                                                                   const runner::run::RunInput& input,
                                                                   DesktopTestRun run,
                                                                   const time::Clock& clock);

// The run's own result, or a refusal as the error result "desktop: <text>" of `input`.
runner::api::RunResult desktop_run_result(const runner::run::RunInput& input, DesktopRunOutcome outcome,
                                          const time::Clock& clock);

}  // namespace tav::agent::runs
