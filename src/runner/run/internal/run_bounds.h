// The fixed bounds of a run outside its own budget, in one place so that tests can shorten them
// (a run whose browser never opens a page must not cost a test 15 s), and the run's clock reading.
// The opening's bound and the script's join only end a hang, so an instrumented build stretches them
// (base/time/slow_build.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "base/time/slow_build.h"
#include "runner/api/evidence_text.h"
#include "runner/api/run_result.h"
#include "runner/run/run_input.h"
#include "runner/run/run_script.h"
#include "runner/run/run_test.h"

namespace tav::runner::run::internal {

struct RunBounds {
  // Opening the browser context and its first page.
  std::chrono::nanoseconds open = time::hang_bound(std::chrono::seconds(15));
  // How long after the run's deadline (and the cleanup budget) the request loop still waits for
  // the script's next call.
  std::chrono::nanoseconds hard_margin = std::chrono::seconds(15);
  // Waiting for the script's thread once its calls have ended: only a script blocked in the engine
  // is still running by then.
  std::chrono::nanoseconds script_join = time::hang_bound(std::chrono::seconds(5));
};

// Whole milliseconds since `since` on `clock`'s monotonic reading, rounded down.
inline std::uint64_t elapsed_ms(const time::Clock& clock, time::MonotonicInstant since) {
  const auto elapsed = clock.monotonic_now() - since;
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, whole));
}

boost::asio::awaitable<api::RunResult> run_test_within(RunEngine engine, const RunInput& test,
                                                       const RunOptions& options, RunBounds bounds);

// Runs `test`'s script on `surface`, which the caller has opened (with `handles`), under `control`,
// whose deadline started with the run at `started`. With `navigate`, a browser run first opens the
// test's start URL. `result` comes with its identifying fields filled; the outcome, message, steps,
// output, evidence, soft failures and duration are filled here, and everything the run keeps is
// masked with `mask`, the one mask of the run (or of the exploration session) that its caller built.
// Never fails: every problem is the result's outcome and message.
boost::asio::awaitable<api::RunResult> run_script_within(
    api::RunResult result, time::MonotonicInstant started, std::shared_ptr<surface::RunSurface> surface,
    TargetHandles handles, std::shared_ptr<engine::RunControl> control, const RunInput& test,
    const RunOptions& options, bool navigate, RunBounds bounds, api::SecretMask mask);

}  // namespace tav::runner::run::internal
