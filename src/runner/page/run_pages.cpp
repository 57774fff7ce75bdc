/*
 * Keeps the list of a run's pages in step with the browser's target events, and lets the steps
 * follow it. on_target_attached appends a page and page_closed marks one closed and may move the
 * current index; neither erases an entry, so an index keeps naming the same page. Between steps
 * focus_page compares the list with the context, which remembers its page and how many joined
 * pages it has seen, and brings a page to the front when either differs. The list is read and
 * changed under its lock, while commands, waits and calls to the gate happen after the lock is
 * released.
 */
#include "runner/page/run_pages.h"

#include <algorithm>
#include <thread>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/sleep.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/api/evidence_text.h"
#include "runner/page/page_capture.h"
#include "runner/page/page_event_loop.h"
#include "runner/page/test_context.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;

constexpr auto kReadyPoll = std::chrono::milliseconds(20);

bool is_open(const Page& page) { return !page.state->closed.load(); }

}  // namespace

// Closed pages stay in the list, so its size would count too many: three pages with one closed
// give 2 here.
std::uint64_t RunPageList::open_count() const {
  return static_cast<std::uint64_t>(
      std::count_if(pages.begin(), pages.end(), [](const auto& page) { return is_open(*page); }));
}

// With a limit of 0 the check in on_target_attached would hold even for an empty list and turn
// every page away.
RunPages::RunPages(std::uint64_t limit) { list_.limit = std::max<std::uint64_t>(limit, 1); }

std::shared_ptr<PageState> on_target_attached(PageLoop& loop, const cdp::CdpEvent& event,
                                              const std::string& target_id, const std::string& session_id) {
  const json::Value info = json::value_at(event.params, "/targetInfo");
  // Left before the limit check and before an index is given, so a prerender takes up neither.
  if (json::text_or_empty(info, "subtype") == "prerender") return nullptr;
  std::optional<std::uint64_t> opener;
  // Looked up before the lock below is taken: find_opener_page locks the list itself, and the
  // mutex cannot be locked twice by one thread.
  if (const auto opener_id = json::optional_text(info, "openerId"))
    opener = find_opener_page(loop, *opener_id);
  std::string url = json::text_or_empty(info, "url");
  if (url.empty()) url = "about:blank";
  std::shared_ptr<PageState> state;
  {
    auto pages = loop.pages->lock();
    // The check and the append further down share one lock, so the count cannot change between
    // them. With a limit of 3, a fourth page is refused while three are open and accepted once one
    // of them has closed.
    if (pages->open_count() >= pages->limit) {
      const auto limit = pages->limit;
      // The limit is copied out first because the list may be read only under the lock. The gate's
      // callback then runs without it and could itself ask for the page list.
      pages.lock.unlock();
      loop.gate->fail("bounds: more than " + std::to_string(limit) + " pages open");
      // Let go first: a pop-up held at its start can hold up its opener's renderer, close or not.
      loop.connection->send_nowait(session_id, "Runtime.runIfWaitingForDebugger", json::Value::object());
      loop.connection->send_nowait(std::nullopt, "Target.closeTarget", {{"targetId", target_id}});
      return nullptr;
    }
    // The size before the append is the place the page gets, so its index and its position agree.
    const std::uint64_t index = pages->pages.size();
    ++pages->joined;
    state = new_page_state(index, opener, loop.first_state->capture(), loop.first_state->secrets());
    // The ids are set before the page enters the list, so a reader of the list does not meet a
    // page without them.
    state->set_ids({target_id, session_id});
    pages->pages.push_back(std::make_shared<Page>(Page{session_id, target_id, loop.connection, state}));
  }
  // Page 2 opened by page 0 is noted as "page 2 opened by page 0: " and its URL, masked first
  // because a URL can carry a secret.
  std::string note = "page " + std::to_string(state->index()) + " opened";
  if (opener) note += " by page " + std::to_string(*opener);
  capture_info_line(*state, note + ": " + state->secrets().mask_and_clip(url));
  return state;
}

std::optional<std::uint64_t> find_opener_page(const PageLoop& loop, std::string_view target_id) {
  {
    // Closed pages are searched too, so the opener found may no longer be open;
    // fallback_page_index checks that before it uses one.
    auto pages = loop.pages->lock();
    for (const auto& page : pages->pages) {
      if (page->target_id == target_id) return page->state->index();
      auto frames = page->state->frames();
      if (frames->child_targets.find(target_id) != frames->child_targets.end()) return page->state->index();
    }
  }
  // A session's state may know a child target that the frames of the listed pages do not hold, so
  // the sessions are asked last.
  for (const auto& [session, state] : loop.sessions) {
    auto frames = state->frames();
    if (frames->child_targets.find(target_id) != frames->child_targets.end()) return state->index();
  }
  return std::nullopt;
}

// The closing page must already be marked closed, or it could be chosen itself. With pages 0 to 3,
// where page 1 opened page 3, closing 3 leads to 1, else to 0, else to 2.
std::optional<std::uint64_t> fallback_page_index(const RunPageList& list, std::uint64_t index) {
  if (index < list.pages.size()) {
    const auto opener = list.pages[index]->state->opener();
    if (opener && page_is_open(list, *opener)) return opener;
  }
  if (page_is_open(list, 0)) return 0;
  // The test comes before the decrement, so the unsigned index runs from the last page down to 0
  // without wrapping, and an empty list is not entered.
  for (std::size_t i = list.pages.size(); i-- > 0;) {
    if (is_open(*list.pages[i])) return i;
  }
  return std::nullopt;
}

void page_closed(PageLoop& loop, std::string_view target_id) {
  std::shared_ptr<PageState> closed;
  bool every_page_closed = false;
  {
    auto pages = loop.pages->lock();
    const auto found = std::find_if(pages->pages.begin(), pages->pages.end(),
                                    [&](const auto& page) { return page->target_id == target_id; });
    // Targets that never joined the list, such as a prerender or a page refused at the limit, end
    // here.
    if (found == pages->pages.end()) return;
    closed = (*found)->state;
    // The exchange gives the old value, so a second report of the same close neither moves the
    // current page nor writes another note.
    if (closed->closed.exchange(true)) return;
    const std::uint64_t index = closed->index();
    if (index == pages->current) {
      if (const auto fallback = fallback_page_index(*pages, index)) {
        // Only the index moves here; the context takes up the new page at its next focus_page.
        pages->current = *fallback;
      } else {
        every_page_closed = true;
      }
    }
  }
  if (every_page_closed) loop.gate->fail("every page of the run closed");
  capture_info_line(*closed, "page " + std::to_string(closed->index()) + " closed");
}

// The answer holds the page by shared pointer, so it stays usable after the lock goes, though the
// page may close at any moment after that.
std::optional<CurrentPage> current_page(RunPages& pages) {
  auto list = pages.lock();
  if (!page_is_open(*list, list->current)) return std::nullopt;
  return CurrentPage{list->pages[list->current], static_cast<std::uint32_t>(list->current),
                     static_cast<std::uint32_t>(list->open_count())};
}

bool page_is_open(const RunPageList& list, std::uint64_t index) {
  return index < list.pages.size() && is_open(*list.pages[index]);
}

asio::awaitable<void> activate_page(OpenedContext& context, std::uint64_t index) {
  {
    auto pages = context.pages->lock();
    // List and context change together, so the next focus_page does not take this for a move and
    // bring the page forward again.
    pages->current = index;
    if (index < pages->pages.size()) context.page = pages->pages[index];
  }
  co_await bring_to_front(context);
}

asio::awaitable<void> bring_to_front(OpenedContext& context) {
  {
    auto pages = context.pages->lock();
    // Read before the command goes out: a page that joins afterwards leaves `joined` ahead of
    // `seen_pages`, and the next focus_page brings the page forward again.
    context.seen_pages = pages->joined;
  }
  const auto& page = *context.page;
  page.connection->send_nowait(page.session_id, "Page.bringToFront", json::Value::object());
  // Without this statement the body would not be a coroutine, as nothing in it is awaited.
  co_return;
}

asio::awaitable<void> focus_page(OpenedContext& context) {
  std::shared_ptr<Page> moved;
  std::uint64_t joined = 0;
  {
    // What is needed is copied out under the lock, because bring_to_front takes the same lock
    // again.
    auto pages = context.pages->lock();
    joined = pages->joined;
    if (pages->current < pages->pages.size() && pages->current != context.page->state->index()) {
      moved = pages->pages[pages->current];
    }
  }
  if (moved) {
    context.page = std::move(moved);
    co_await bring_to_front(context);
  } else if (joined != context.seen_pages) {
    co_await bring_to_front(context);
  }
}

asio::awaitable<void> wait_page_ready(const Page& page, const api::RunGate& gate) {
  const time::Clock& clock = *gate.clock;
  auto ready = [&]() -> asio::awaitable<std::optional<bool>> {
    // Either reason ends the polling with a value, while an empty answer asks for another look
    // after 20 ms. The caller is not told which reason it was.
    if (page.state->ready.load() || gate.expired()) co_return true;
    co_return std::nullopt;
  };
  (void)co_await async::poll_until(clock, clock.monotonic_now() + kPageReadyBound, kReadyPoll, ready);
}

asio::awaitable<json::Value> page_target_info(const std::shared_ptr<cdp::CdpConnection>& connection,
                                              const Page& page) {
  json::Value params{{"targetId", page.target_id}};
  auto answer =
      co_await cdp::send_command(connection, std::nullopt, "Target.getTargetInfo", std::move(params));
  // A failed command leaves a null value here, from which the title and URL come out empty; the
  // index comes from the page's own state.
  const json::Value info = answer ? json::value_at(answer.value(), "/targetInfo") : json::Value();
  co_return json::Value{{"index", page.state->index()},
                        {"title", json::text_or_empty(info, "title")},
                        {"url", json::text_or_empty(info, "url")}};
}

asio::awaitable<std::optional<CurrentPageUrl>> current_page_url(
    const std::shared_ptr<cdp::CdpConnection>& connection, RunPages& pages) {
  const auto current = current_page(pages);
  if (!current) co_return std::nullopt;
  json::Value params{{"targetId", current->page->target_id}};
  auto answer =
      co_await cdp::send_command(connection, std::nullopt, "Target.getTargetInfo", std::move(params));
  // A failure gives no answer at all, so it cannot be mistaken for an empty URL. The index and
  // page count in a good answer date from before the command was sent.
  if (!answer) co_return std::nullopt;
  co_return CurrentPageUrl{json::text_or_empty(json::value_at(answer.value(), "/targetInfo"), "url"),
                           current->index, current->open_pages};
}

}  // namespace tav::runner::page
