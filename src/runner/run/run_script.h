// One run from a ready target to its finished result: the request loop between the script's thread
// and the step loop, the cleanup phase, the bounded join of the script's thread, and the end of the
// run (outcome, the steps the script never reached, run-level evidence, output, masking).
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.h"
#include "runner/api/run_result.h"
#include "runner/engine/run_control.h"
#include "runner/page/test_context.h"
#include "runner/proxy/guard_proxy.h"
#include "runner/run/run_input.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::run {

// What a run opened beside its target that the calls of the script use.
struct TargetHandles {
  // A browser run's open context (page events, files, the context id); none on a desktop run.
  page::OpenedContext* browser = nullptr;
  // The run's guard proxy, when it has one: the HTTP steps go through it, and the hosts it refused
  // end the run's output.
  std::shared_ptr<proxy::GuardProxy> guard_proxy;
};

// Runs `test`'s script on `surface`, which the caller has opened (with `handles`), under `control`,
// whose deadline started with the run at `started`. With `navigate`, a browser run first opens the test's
// start URL. `result` comes with its identifying fields filled; the outcome, message, steps, output,
// evidence, soft failures and duration are filled here. Never fails: every problem is the result's
// outcome and message.
boost::asio::awaitable<api::RunResult> run_script(api::RunResult result, time::MonotonicInstant started,
                                                  std::shared_ptr<surface::RunSurface> surface,
                                                  TargetHandles handles,
                                                  std::shared_ptr<engine::RunControl> control,
                                                  const RunInput& test, const RunOptions& options,
                                                  bool navigate);

// Appends to `out` the names of `steps` in order, each without the "cleanup: " prefix that a step
// opened in the cleanup phase carries (only that exact prefix, only once).
void step_names(const std::vector<api::Step>& steps, std::vector<std::string>& out);

}  // namespace tav::runner::run
