// One run from a ready target to its finished result: the request loop between the script's thread
// and the step loop, the cleanup phase, the bounded join of the script's thread, and the end of the
// run (outcome, the steps the script never reached, run-level evidence, output, masking). The run
// itself is `internal::run_script_within` (internal/run_bounds.h), which a test run and each step of
// an exploration session call with their bounds and their own secret mask; this header holds what
// those callers and the run share.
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

// Appends to `out` the names of `steps` in order, each without the "cleanup: " prefix that a step
// opened in the cleanup phase carries (only that exact prefix, only once).
void step_names(const std::vector<api::Step>& steps, std::vector<std::string>& out);

}  // namespace tav::runner::run
