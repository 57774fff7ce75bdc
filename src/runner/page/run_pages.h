// The run's pages: every page that joined the run in joining order (a page's index is its place,
// and a closed page keeps it), the current page that steps work on, and what happens when pages
// join (pop-ups, with their opener) or go away (the run continues on a fallback page).
//
// Threads: the list keeps a lock, unlike the rest of the run's page state (see
// runner/engine/run_control.h), because whether an exploration session's page is gone is asked from
// outside the session's strand. The lock is never held across a DevTools command or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/input.h"
#include "runner/api/run_gate.h"
#include "runner/page/page.h"

namespace tav::runner::cdp {
struct CdpEvent;
}  // namespace tav::runner::cdp

namespace tav::runner::page {

struct PageLoop;
struct OpenedContext;

// How long `wait_page_ready` waits for a page's session to be prepared.
inline constexpr auto kPageReadyBound = std::chrono::seconds(5);

struct RunPageList {
  std::vector<std::shared_ptr<Page>> pages;
  std::uint64_t current = 0;
  std::uint64_t limit = 1;   // the most pages open at once, at least 1
  std::uint64_t joined = 0;  // pages that joined after the first; only grows

  std::uint64_t open_count() const;
};

class RunPages {
 public:
  // `limit` 0 counts as 1.
  explicit RunPages(std::uint64_t limit);
  RunPages(const RunPages&) = delete;
  RunPages& operator=(const RunPages&) = delete;

  struct Locked {
    std::unique_lock<std::mutex> lock;
    RunPageList& list;
    RunPageList* operator->() const { return &list; }
    RunPageList& operator*() const { return list; }
  };
  Locked lock() { return {std::unique_lock(mutex_), list_}; }

 private:
  std::mutex mutex_;
  RunPageList list_;  // guarded by `mutex_`
};

// A page target attached after the first page: it joins with its opener (when one is found) and a
// note in the capture, and its state comes back for the session set-up. A prerender target is
// skipped; a target beyond the page limit fails the run ("bounds: more than N pages open") and is
// closed.
std::shared_ptr<PageState> on_target_attached(PageLoop& loop, const cdp::CdpEvent& event,
                                              const std::string& target_id, const std::string& session_id);

// The index of the page that `target_id` belongs to: a page's own target, or a frame of a page
// that runs as a target of its own.
std::optional<std::uint64_t> find_opener_page(const PageLoop& loop, std::string_view target_id);

// The page of `target_id` went away: it is marked closed (once) and noted; when it was the current
// page the run continues on its fallback, and without one the run fails.
void page_closed(PageLoop& loop, std::string_view target_id);

// The page to continue on when page `index` closes: its opener when open, else page 0 when open,
// else the open page of the highest index.
std::optional<std::uint64_t> fallback_page_index(const RunPageList& list, std::uint64_t index);

struct CurrentPage {
  std::shared_ptr<Page> page;
  std::uint32_t index = 0;
  std::uint32_t open_pages = 0;
};
// The current page, unless it is closed or out of the list.
std::optional<CurrentPage> current_page(RunPages& pages);

// True when `index` names a page of the list that is open.
bool page_is_open(const RunPageList& list, std::uint64_t index);

// Makes page `index` (a page of the list) current and brings it to the front.
boost::asio::awaitable<void> activate_page(OpenedContext& context, std::uint64_t index);
// Notes the joined pages as seen and brings the current page to the front.
boost::asio::awaitable<void> bring_to_front(OpenedContext& context);
// Between steps: follows a change of the current page, or brings it to the front again when pages
// joined since the last time (one of them may have taken the focus).
boost::asio::awaitable<void> focus_page(OpenedContext& context);

// Waits (at most 5 s, and not past the run's end) for the page's session to be prepared; goes on
// either way.
boost::asio::awaitable<void> wait_page_ready(const Page& page, const api::RunGate& gate);

// {"index", "title", "url"} of the page from the browser's target information; empty texts when the
// browser cannot tell (the target is gone). Never fails.
boost::asio::awaitable<json::Value> page_target_info(const std::shared_ptr<cdp::CdpConnection>& connection,
                                                     const Page& page);

// The current page's URL, index and the number of open pages; none without a current page or when
// the browser cannot tell.
struct CurrentPageUrl {
  std::string url;
  std::uint32_t index = 0;
  std::uint32_t open_pages = 0;
};
boost::asio::awaitable<std::optional<CurrentPageUrl>> current_page_url(
    const std::shared_ptr<cdp::CdpConnection>& connection, RunPages& pages);

}  // namespace tav::runner::page
