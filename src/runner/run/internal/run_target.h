// Opening and closing a run's target, shared by whole runs (`run_test`) and by the exploration
// sessions, which keep one target open across many script runs.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/time/clock.h"
#include "desktop/client/worker_client.h"
#include "desktop/protocol/response.h"
#include "runner/api/run_result.h"
#include "runner/calls/run_state.h"
#include "runner/engine/run_control.h"
#include "runner/page/test_context.h"
#include "runner/proxy/guard_proxy.h"
#include "runner/run/internal/run_bounds.h"
#include "runner/run/run_test.h"
#include "runner/surface/desktop_run.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::run::internal {

// What a run keeps open between its start and its close.
struct OpenTarget {
  std::shared_ptr<surface::RunSurface> surface;
  // The desktop run's worker, which the close ends.
  std::shared_ptr<desktop::client::WorkerClient> worker;
  std::optional<page::OpenedContext> browser;
  std::shared_ptr<surface::DesktopRun> desktop;
  std::optional<desktop::protocol::DesktopNow> desktop_now;
};

struct EarlyEnd {
  api::RunOutcome outcome = api::RunOutcome::Error;
  std::string message;
};

// Opens a browser run's context and first page within `bounds.open`; the message of the run's
// early end otherwise ("browser: …"). `proxy` receives the run's guard proxy once bound; `mask` is
// the run's, for its capture.
boost::asio::awaitable<Result<OpenTarget, std::string>> open_browser(
    const BrowserEngine& engine, const RunInput& test, const RunOptions& options,
    const std::shared_ptr<engine::RunControl>& control, time::MonotonicInstant started,
    std::shared_ptr<std::shared_ptr<proxy::GuardProxy>> proxy, const RunBounds& bounds, api::SecretMask mask);

// Takes the desktop for a desktop run: its state, then the app started within the run's deadline.
boost::asio::awaitable<Result<OpenTarget, EarlyEnd>> open_desktop(
    const DesktopEngine& engine, const RunInput& test, const RunOptions& options,
    const std::shared_ptr<engine::RunControl>& control,
    std::shared_ptr<std::shared_ptr<proxy::GuardProxy>> proxy);

// Closes what the run opened and finishes its result (its duration since `started` on `clock`).
boost::asio::awaitable<void> close_target(OpenTarget& open, api::RunResult& result, const time::Clock& clock,
                                          time::MonotonicInstant started);

}  // namespace tav::runner::run::internal
