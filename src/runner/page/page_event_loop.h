// The page event loop of a test's browser context: one task that consumes the events routed to the
// context's channel and keeps the run's page state with them. Pages joining and leaving, lifecycle
// and frame changes, dialogs, requests (the guard's verdict on each paused request, and the network
// log), downloads, file choosers, intercepted drags and the step loop's marks all pass through it,
// one event at a time in the order the browser sent them.
//
// The loop never waits for the browser: answers to paused requests, challenges and dialogs are sent
// without waiting, and the preparation of every target that attaches runs as a task of its own. An
// event of a session the loop does not know counts as the first page's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/cancellation_token.h"
#include "base/async/notify.h"
#include "runner/api/run_gate.h"
#include "runner/cdp/connection.h"
#include "runner/cdp/event_channel.h"
#include "runner/page/event_log.h"
#include "runner/page/run_files.h"
#include "runner/page/run_pages.h"
#include "runner/page/session_setup.h"

namespace tav::runner::page {

// The method of the synthetic event that applies a mark: a NUL byte, then "mark"; its params hold
// the mark's number.
inline constexpr std::string_view kMarkEventMethod{"\0mark", 5};

// The first page target that attaches in the context: handed from the loop to the context's
// opening once (both on the run's strand).
class FirstPageSlot {
 public:
  struct Target {
    std::string session_id;
    std::string target_id;
  };

  // Hands the target over (the first time only).
  void put(Target target);
  // Ends the slot without a target (the loop ended first).
  void close();
  // The target, or none when the slot was closed without one (or the wait was cancelled).
  boost::asio::awaitable<std::optional<Target>> take();

 private:
  std::optional<Target> target_;
  bool done_ = false;
  async::Notify ready_;
};

// What the loop works with; shared by the run's pages.
struct PageLoop {
  boost::asio::any_io_executor executor;  // where the loop spawns its tasks: the run's strand
  std::string context_id;
  std::shared_ptr<cdp::CdpConnection> connection;
  std::shared_ptr<RunPages> pages;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<PageState> first_state;
  std::shared_ptr<const SessionSettings> settings;
  std::shared_ptr<const std::vector<std::string>> allowed_hosts;  // sorted; the host guard's list
  std::shared_ptr<const api::RunGate> gate;
  std::shared_ptr<RunFiles> files;
  std::shared_ptr<FirstPageSlot> first_page;
  // A sending end of the loop's own channel, for the routes of pages that join.
  std::optional<cdp::EventSender> sender;
  // Called with each frame event of a page ("Page.frameAttached", "Page.frameNavigated",
  // "Page.frameDetached") after the page state has taken its part, for the frame tree's cache.
  std::function<void(PageState&, const cdp::CdpEvent&)> on_frame_event;

  // The page state of each page session and of each child target session. Only the loop's task
  // touches it.
  std::map<std::string, std::shared_ptr<PageState>, std::less<>> sessions;
  // The target ids of the run's top-level pages (which are their main frames' ids). Only the loop's
  // task touches it.
  std::set<std::string, std::less<>> document_frames;
  // Authentication challenges already answered with the test's credentials, by (session, request).
  // Only the loop's task touches it.
  std::set<std::pair<std::optional<std::string>, std::string>> answered_auth;
  bool first_attached = false;
};

// Handles one event (exposed for tests that feed events by hand).
void handle_page_event(const std::shared_ptr<PageLoop>& loop, cdp::CdpEvent event);

// Consumes `receiver` until the channel ends or `abort` is cancelled.
boost::asio::awaitable<void> page_event_loop(std::shared_ptr<PageLoop> loop, cdp::EventReceiver receiver,
                                             async::CancellationToken abort);

}  // namespace tav::runner::page
