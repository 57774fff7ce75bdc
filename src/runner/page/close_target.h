// Closing a run's target at the end of the run: the browser side of a web test, or the desktop
// side of a desktop test.
//
// Browser: the context's own tear-down is switched off first, then in order: the context's events
// stop reaching the page event loop, the unfinished downloads are cancelled, the open pages closed
// and the context disposed (waited for `kBrowserCloseLimit` at most), the event loop stopped, the completed
// downloads kept (when the run keeps them) and the run's directory removed. Never fails: every refusal of the
// browser is ignored and every file problem only logged ("tav_runner::page::files").
//
// Desktop: the worker is asked to "close" (10 s at most) and its answer holds the run's
// interruptions. Only a worker that had to be ended is a failure; the worker itself stays.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/client/worker_client.h"
#include "desktop/protocol/session.h"

namespace tav::runner::page {

struct OpenedContext;  // runner/page/test_context.h

inline constexpr std::chrono::seconds kDesktopCloseLimit{10};
// How long the end of a browser run waits for its pages to close and its context to go: a close
// takes well under a second unless a page holds its renderer.
inline constexpr std::chrono::seconds kBrowserCloseLimit{1};

// Closes a browser run's context and everything in it (see the file comment).
boost::asio::awaitable<void> close_run_target(OpenedContext& opened);

// What closing a desktop run's target gives.
struct DesktopClosing {
  // When present, the run's interruptions become this list (empty when the answer was not a
  // `Watched` record); when absent they stay as they were.
  std::optional<std::vector<desktop::protocol::Interruption>> interruptions;
  // The text the run engine puts before the run's message: "desktop: <failure>; a new worker starts
  // for the next run", when the worker did not answer in time and was ended.
  std::optional<std::string> error;
};

// Asks the desktop worker to close the run's watch (see the file comment).
boost::asio::awaitable<DesktopClosing> close_run_target(
    std::shared_ptr<desktop::client::WorkerClient> worker);

}  // namespace tav::runner::page
