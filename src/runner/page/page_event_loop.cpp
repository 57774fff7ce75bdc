/*
 * Consumes the browser's events one at a time and turns them into page state, network log entries
 * and capture records. page_event_loop receives an event, and handle_page_event finds the page of
 * its session with state_of and picks a handler by the method's name. on_attached and on_detached
 * maintain the session map behind that lookup, so a session must be entered before its events can
 * reach the right page. The handlers are plain functions that cannot suspend; target preparation
 * is spawned as a separate task. FirstPageSlot hands the first page's ids to the coroutine waiting
 * in take, and the loop closes it on leaving.
 */
#include "runner/page/page_event_loop.h"

#include <algorithm>
#include <utility>

#include "base/async/race.h"
#include "base/async/spawn.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/capture/page_events.h"
#include "runner/page/dialogs.h"
#include "runner/page/downloads.h"
#include "runner/page/interception.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;

// Events without a session and events of an unknown session both fall back to the first page's
// state. handle_page_event dereferences the result untested, so `first_state` must be set before
// the loop starts.
std::shared_ptr<PageState> state_of(const PageLoop& loop, const std::optional<std::string>& session_id) {
  if (session_id) {
    if (const auto found = loop.sessions.find(*session_id); found != loop.sessions.end())
      return found->second;
  }
  return loop.first_state;
}

// The main frame's id is the page's target id; empty until the page's target is known.
std::string main_frame_id(const PageState& current) {
  const auto ids = current.ids();
  return ids ? ids->target_id : std::string();
}

// The event came on the page's own session (not on one of its child targets').
bool on_own_session(const PageState& current, const cdp::CdpEvent& event) {
  const auto ids = current.ids();
  return ids && event.session_id && *event.session_id == ids->session_id;
}

// A missing or non-text "frameId" is no match. Before the page's target is known main_frame_id
// gives an empty text, which matches no real frame, so main frame events arriving that early are
// passed over.
bool event_frame_is(const cdp::CdpEvent& event, std::string_view frame_id) {
  const auto* frame = json::find_member(event.params, "frameId");
  return frame != nullptr && frame->is_string() && frame->get_ref<const std::string&>() == frame_id;
}

// `adopted` is the state of a page the run took in; it is null for a child target and for a
// prerender.
void spawn_preparation(PageLoop& loop, const std::string& session_id, const std::string& type, bool capture,
                       bool as_page, std::shared_ptr<PageState> adopted) {
  async::spawn_logged(loop.executor,
                      attach_child_target(session_id, type, loop.connection, loop.settings, capture, as_page,
                                          std::move(adopted)),
                      "page target preparation");
}

// Handles three cases. The run's first page is recorded and handed to the waiting opener, a later
// page gets a state from on_target_attached, and other targets join the page on whose session they
// were reported. The last two then get a preparation task.
void on_attached(PageLoop& loop, PageState& current, const cdp::CdpEvent& event) {
  const auto* session_member = json::find_member(event.params, "sessionId");
  if (session_member == nullptr || !session_member->is_string()) return;
  const std::string session_id = session_member->get<std::string>();
  const auto& info = json::value_at(event.params, "/targetInfo");
  const std::string target_id = json::text_or_empty(info, "targetId");
  const std::string type = json::text_or_empty(info, "type");
  std::shared_ptr<PageState> state;
  bool as_page = false;
  // A page target reported without a session is a top-level page; one reported on a session takes
  // the other branch, as a child.
  if (type == "page" && !event.session_id) {
    loop.document_frames.insert(target_id);
    if (loop.sender) loop.connection->route_frame(target_id, *loop.sender);
    if (!loop.first_attached) {
      // The context's opening prepares the first page's session itself.
      loop.first_attached = true;
      // The ids and the session entry are stored before put wakes the opener, so that events
      // caused by its first commands already find their page and its main frame.
      loop.first_state->set_ids({target_id, session_id});
      loop.sessions.insert_or_assign(session_id, loop.first_state);
      loop.first_page->put({session_id, target_id});
      return;
    }
    state = on_target_attached(loop, event, target_id, session_id);
    // A page the run refused (past the page bound) has been let go and closed already; a target the
    // run does not adopt (a prerender) is still prepared and let go.
    if (!state && json::text_or_empty(info, "subtype") != "prerender") return;
    as_page = true;
  } else {
    // Only iframes hold frames of the page, so a worker changes neither the child map nor the
    // generation. The generation counts changes to the set of frames, and a snapshot taken at a
    // lower number is out of date.
    if (type == "iframe") {
      auto frames = current.frames();
      frames->child_targets.insert_or_assign(target_id, session_id);
      ++frames->frame_generation;
    }
  }
  // A child shares its parent's state. Since the child's session is mapped too, an iframe nested
  // inside another iframe's target also resolves to the same page. A prerender has no state and
  // stays unmapped.
  std::shared_ptr<PageState> mapped = as_page ? state : state_of(loop, event.session_id);
  if (mapped) {
    // The capture learns the session's page before the preparation task is spawned. Page 0 is left
    // out because its records name no page.
    if (const auto& capture = mapped->capture(); capture && mapped->index() != 0) {
      capture->lock()->set_session_page(session_id, mapped->index());
    }
    loop.sessions.insert_or_assign(session_id, mapped);
  }
  spawn_preparation(loop, session_id, type, current.capture() != nullptr, as_page, state);
}

void on_detached(PageLoop& loop, PageState& current, const cdp::CdpEvent& event) {
  const auto session_id = json::optional_text(event.params, "sessionId");
  // A detach reported on a session concerns a child target of that page; one without a session
  // concerns a top-level page.
  if (event.session_id) {
    if (!session_id) return;
    loop.sessions.erase(*session_id);
    auto frames = current.frames();
    // The child map is keyed by target id, so the entry has to be found by its session. The worlds
    // made on that session went with it. When a worker detaches nothing is removed from the child
    // map, and the generation stays as it is.
    const auto removed =
        std::erase_if(frames->child_targets, [&](const auto& entry) { return entry.second == *session_id; });
    std::erase_if(frames->worlds, [&](const auto& entry) { return entry.second.session_id == *session_id; });
    if (removed > 0) ++frames->frame_generation;
    return;
  }
  if (const auto target_id = json::optional_text(event.params, "targetId")) {
    if (const auto found = loop.document_frames.find(*target_id); found != loop.document_frames.end()) {
      loop.document_frames.erase(found);
    }
    page_closed(loop, *target_id);
  }
  if (session_id) loop.sessions.erase(*session_id);
}

void on_frame_event(PageLoop& loop, PageState& current, const cdp::CdpEvent& event) {
  // A newly attached frame has no world or block on record yet, so counting the change is enough.
  if (event.method == "Page.frameAttached") {
    ++current.frames()->frame_generation;
  } else {
    const auto& frame = json::value_at(event.params, "/frame");
    auto frame_id = json::optional_text(frame, "id");
    // Page.frameNavigated carries a whole "frame" object, while Page.frameDetached has only
    // "frameId" at the top level.
    if (!frame_id) frame_id = json::optional_text(event.params, "frameId");
    if (!frame_id) return;
    auto frames = current.frames();
    // The frame's old document is gone, and a script world remembered for it must not be used
    // again.
    frames->worlds.erase(*frame_id);
    const std::string url = json::text_or_empty(frame, "url");
    if (event.method == "Page.frameNavigated" && *frame_id == main_frame_id(current)) {
      current.navigations().addressed(json::text_or_empty(frame, "loaderId"), url);
    }
    // An error page shown for a refused document keeps the refusal on record.
    const bool keeps_block = frame.contains("unreachableUrl") ||
                             (url.size() >= 13 && url.starts_with("chrome-error:")) ||
                             json::text_or_empty(event.params, "reason") == "swap";
    // A detach with the reason "swap" moves the frame to another process and does not end it, so
    // its block stays on record as well.
    if (!keeps_block) frames->blocked_frames.erase(*frame_id);
    ++frames->frame_generation;
  }
  // The hook comes last, when `frames` has gone out of scope and the new generation is in place.
  if (loop.on_frame_event) loop.on_frame_event(current, event);
}

// The browser's reports of the main frame's navigations (see navigation_log.h). A request for
// another tab or window, and a refresh due later, are not this frame's navigation yet.
void on_navigation_report(PageState& current, const cdp::CdpEvent& event) {
  if (!event_frame_is(event, main_frame_id(current))) return;
  auto& navigations = current.navigations();
  if (event.method == "Page.frameStartedNavigating") {
    const auto type = json::text_or_empty(event.params, "navigationType");
    // A same-document navigation, such as a change of the URL's fragment, loads no new document,
    // so the log is told not to treat it as one that does.
    navigations.started(json::text_or_empty(event.params, "loaderId"),
                        json::text_or_empty(event.params, "url"),
                        type == "sameDocument" || type == "historySameDocument");
  } else if (event.method == "Page.frameRequestedNavigation") {
    if (json::text_or_empty(event.params, "disposition") == "currentTab") navigations.requested();
  } else if (event.method == "Page.frameScheduledNavigation") {
    const auto* delay = json::find_member(event.params, "delay");
    // A missing delay or a delay of 0 counts as a request now; a refresh with a delay of 5 does
    // not.
    if (delay == nullptr || !delay->is_number() || delay->get<double>() <= 0) navigations.requested();
  } else if (event.method == "Page.frameClearedScheduledNavigation") {
    navigations.request_cleared();
  }
}

// "init" marks a new document in the main frame and "load" its load event. Both pass the loader
// id, which ties a load to its document. Lifecycle events of other frames are ignored.
void on_lifecycle(PageState& current, const cdp::CdpEvent& event) {
  if (!event_frame_is(event, main_frame_id(current))) return;
  const auto name = json::optional_text(event.params, "name");
  const auto loader = json::text_or_empty(event.params, "loaderId");
  if (name == "init") current.note_document(loader);
  if (name == "load") current.note_load(loader);
}

void on_web_socket(PageLoop& loop, PageState& current, const cdp::CdpEvent& event) {
  const std::string url = json::text_or_empty(event.params, "url");
  const auto& capture = current.capture();
  // handle_page_event returns right after this function, ahead of its general capture branch, so
  // the event has to be captured here or it would be missing.
  if (capture) capture_page_event(*capture->lock(), event);
  // Nothing is sent to the browser from here. A host outside the list is reported through the
  // gate's note, if one is set, and recorded as a blocked request.
  if (proxy::url_allowed(*loop.allowed_hosts, url)) return;
  if (loop.gate->note) loop.gate->note(proxy::url_host(url));
  if (capture) {
    capture->lock()->record_blocked_request(event.session_id, json::optional_text(event.params, "requestId"),
                                            url, "GET", "WebSocket");
  }
}

}  // namespace

// The target is stored before the notification, so the woken waiter finds it. A put after close,
// or a second put, changes nothing.
void FirstPageSlot::put(Target target) {
  if (done_) return;
  target_ = std::move(target);
  done_ = true;
  ready_.notify();
}

// Leaves `target_` empty, which the waiter receives as none. After a put it does nothing, so the
// loop can call it unconditionally when it ends.
void FirstPageSlot::close() {
  if (done_) return;
  done_ = true;
  ready_.notify();
}

asio::awaitable<std::optional<FirstPageSlot::Target>> FirstPageSlot::take() {
  auto waiting = ready_.wait();
  const auto woken = co_await std::move(waiting);
  if (!woken) co_return std::nullopt;
  co_return target_;
}

// The order of the tests matters: marks come first because they belong to no page, and the network
// log takes its entry before the WebSocket and capture branches return.
void handle_page_event(const std::shared_ptr<PageLoop>& loop, cdp::CdpEvent event) {
  const std::string& method = event.method;
  if (method == kMarkEventMethod) {
    return event_offset_ms(*loop->events,
                           event.params.is_number_unsigned() ? event.params.get<std::uint64_t>() : 0);
  }
  const auto current = state_of(*loop, event.session_id);
  if (method.starts_with("Network.")) record_network_event(*loop->events, event, current->index());
  if (method == "Network.webSocketCreated") return on_web_socket(*loop, *current, event);
  // With a capture, these events end here. Without one, the Runtime and Log events match no later
  // test and are dropped.
  if (current->capture() &&
      (method.starts_with("Network.") || method.starts_with("Runtime.") || method.starts_with("Log."))) {
    capture::capture_page_event(*current->capture()->lock(), event);
    return;
  }
  if (method == "Fetch.requestPaused") return handle_request_paused(*loop, *current, event);
  if (method == "Fetch.authRequired") return handle_auth_required(*loop, *current, event);
  if (method == "Page.frameAttached" || method == "Page.frameNavigated" || method == "Page.frameDetached") {
    return on_frame_event(*loop, *current, event);
  }
  if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    // Only the main frame drives the flag, so an iframe that loads late does not prolong
    // page_pause.
    if (!event_frame_is(event, main_frame_id(*current))) return;
    current->loading.store(method == "Page.frameStartedLoading");
    if (method == "Page.frameStoppedLoading") current->navigations().stopped();
    return;
  }
  if (method == "Page.frameStartedNavigating" || method == "Page.frameRequestedNavigation" ||
      method == "Page.frameScheduledNavigation" || method == "Page.frameClearedScheduledNavigation") {
    return on_navigation_report(*current, event);
  }
  if (method == "Page.lifecycleEvent") return on_lifecycle(*current, event);
  if (method == "Page.loadEventFired") {
    // Page.loadEventFired names no frame, so the session is what tells the page's own load from
    // that of an iframe with its own target.
    if (on_own_session(*current, event)) current->note_load();
    return;
  }
  if (method == "Inspector.targetCrashed") {
    // A crashed child target does not fail the run. For the page itself the flag is set before the
    // gate fails, so code that reacts to the gate already finds it set.
    if (!on_own_session(*current, event)) return;
    current->crashed.store(true);
    loop->gate->fail("the page crashed");
    return;
  }
  if (method == "Target.attachedToTarget") return on_attached(*loop, *current, event);
  if (method == "Target.detachedFromTarget") return on_detached(*loop, *current, event);
  if (method == "Page.javascriptDialogOpening") {
    return on_dialog_opening(loop->connection, *loop->events, event, *current);
  }
  if (method == "Page.fileChooserOpened") return on_file_chooser(*loop, event, current->index());
  if (method == "Browser.downloadWillBegin" || method == "Browser.downloadProgress") {
    return on_download_event(*loop, event);
  }
  if (method == "Input.dragIntercepted") {
    const auto* data = json::find_member(event.params, "data");
    // Missing data is sent on as null, so an intercepted drag always passes something on.
    current->send_drag_data(data != nullptr ? *data : json::Value());
  }
}

asio::awaitable<void> page_event_loop(std::shared_ptr<PageLoop> loop, cdp::EventReceiver receiver,
                                      async::CancellationToken abort) {
  while (!abort.is_cancelled()) {
    auto receiving = receiver.receive();
    auto aborting = abort.wait();
    // Both waits are moved into the race and made anew on each pass. Index 0 means the receiver
    // finished first; any other index is the abort, which leaves the loop without handling further
    // events.
    auto next = co_await async::race(std::move(receiving), std::move(aborting));
    if (next.index() != 0) break;
    auto event = std::move(std::get<0>(next));
    // An empty event means that the channel has ended.
    if (!event) break;
    handle_page_event(loop, std::move(*event));
  }
  // Every exit by break or by the loop's condition passes here, so an opener still waiting for a
  // first page is released and gets none.
  loop->first_page->close();
}

}  // namespace tav::runner::page
