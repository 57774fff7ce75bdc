#include "runner/page/page_event_loop.h"

#include <algorithm>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/json/members.h"
#include "base/json/value.h"
#include "base/url/url.h"
#include "runner/page/dialogs.h"
#include "runner/page/json_text.h"

namespace tav::runner {
namespace {

namespace asio = boost::asio;

std::shared_ptr<PageState> state_of(const PageLoop& loop, const std::optional<std::string>& session_id) {
  if (session_id) {
    if (const auto found = loop.sessions.find(*session_id); found != loop.sessions.end()) return found->second;
  }
  return loop.first_state;
}

// A page that joined later gets the session set-up, off the loop's task. It counts as ready once
// the set-up has run, whatever the browser answered: a pop-up that shares its opener's renderer
// already has the opener's locale, which the browser then refuses to set a second time.
asio::awaitable<void> prepare_page(std::shared_ptr<PageLoop> loop, Page page) {
  [[maybe_unused]] const auto prepared = co_await prepare_joined_page(page, *loop->settings);
  page.state->ready.store(true);
}

void on_browser_attached(const std::shared_ptr<PageLoop>& loop, const CdpEvent& event) {
  const auto& info = json_at(event.params, "/targetInfo");
  const std::string type = json_text(info, "type");
  const std::string target_id = json_text(info, "targetId");
  const std::string session_id = json_text(event.params, "sessionId");
  if (type != "page") {
    // Workers of the context start at once; the runner drives nothing in them.
    loop->connection->send_nowait(session_id, "Runtime.runIfWaitingForDebugger", json::Value::object());
    return;
  }
  if (!loop->first_state->ids()) {
    loop->first_state->set_ids({target_id, session_id});
    loop->sessions.insert_or_assign(session_id, loop->first_state);
    loop->first_page->put({session_id, target_id});
    return;
  }
  auto state = on_target_attached(*loop, event, target_id, session_id);
  if (!state) return;
  loop->sessions.insert_or_assign(session_id, state);
  asio::co_spawn(loop->executor, prepare_page(loop, Page{session_id, target_id, loop->connection, state}),
                 asio::detached);
}

// A target of a page's own (an out-of-process frame, a worker) attached on the page's session.
void on_child_attached(PageLoop& loop, const CdpEvent& event) {
  const auto parent = state_of(loop, event.session_id);
  const auto& info = json_at(event.params, "/targetInfo");
  const std::string session_id = json_text(event.params, "sessionId");
  if (json_text(info, "type") == "iframe") {
    auto frames = parent->frames();
    frames->child_targets.insert_or_assign(json_text(info, "targetId"), session_id);
    ++frames->frame_generation;
  }
  loop.sessions.insert_or_assign(session_id, parent);
  loop.connection->send_nowait(session_id, "Runtime.runIfWaitingForDebugger", json::Value::object());
}

void on_detached(PageLoop& loop, const CdpEvent& event) {
  const std::string session_id = json_text(event.params, "sessionId");
  if (!event.session_id) page_closed(loop, json_text(event.params, "targetId"));
  const auto found = loop.sessions.find(session_id);
  if (found == loop.sessions.end()) return;
  {
    auto frames = found->second->frames();
    const auto removed = std::erase_if(frames->child_targets, [&](const auto& entry) { return entry.second == session_id; });
    std::erase_if(frames->worlds, [&](const auto& entry) { return entry.second.session_id == session_id; });
    if (removed > 0) ++frames->frame_generation;
  }
  loop.sessions.erase(found);
}

void on_frame_event(PageLoop& loop, const CdpEvent& event) {
  const auto state = state_of(loop, event.session_id);
  {
    auto frames = state->frames();
    ++frames->frame_generation;
    const std::string frame_id = event.method == "Page.frameNavigated" ? json_text(json_at(event.params, "/frame"), "id")
                                                                        : json_text(event.params, "frameId");
    if (event.method != "Page.frameAttached") frames->worlds.erase(frame_id);
    const auto blocked = frames->blocked_frames.find(frame_id);
    if (blocked != frames->blocked_frames.end()) {
      const auto& frame = json_at(event.params, "/frame");
      const std::string url = json_text(frame, "url");
      const bool error_page = frame.contains("unreachableUrl") || url.starts_with("chrome-error:");
      if ((event.method == "Page.frameNavigated" && !error_page) ||
          (event.method == "Page.frameDetached" && json_text(event.params, "reason") != "swap")) {
        frames->blocked_frames.erase(blocked);
      }
    }
  }
  if (loop.on_frame_event) loop.on_frame_event(*state, event);
}

void on_lifecycle(PageLoop& loop, const CdpEvent& event) {
  const auto state = state_of(loop, event.session_id);
  const auto ids = state->ids();
  // Only the main frame's lifecycle is the page's; its id is the page's target id.
  if (!ids || json_text(event.params, "frameId") != ids->target_id) return;
  const std::string name = json_text(event.params, "name");
  if (name == "init") state->loading.store(true);
  if (name == "load") state->note_load();
}

void on_request_paused(PageLoop& loop, const CdpEvent& event) {
  const auto state = state_of(loop, event.session_id);
  const std::string request_id = json_text(event.params, "requestId");
  const auto& request = json_at(event.params, "/request");
  const std::string url = json_text(request, "url");
  if (host_allowed(*loop.allowed_hosts, url)) {
    loop.connection->send_nowait(event.session_id, "Fetch.continueRequest", {{"requestId", request_id}});
    return;
  }
  loop.connection->send_nowait(event.session_id, "Fetch.failRequest",
                               {{"requestId", request_id}, {"errorReason", "BlockedByClient"}});
  mark_request_blocked(*loop.events, event.session_id, json_optional_text(event.params, "networkId"), url,
                       json_optional_text(request, "method").value_or("GET"), state->index());
  const auto frame_id = json_optional_text(event.params, "frameId");
  if (json_text(event.params, "resourceType") != "Document" || !frame_id) return;
  {
    auto pages = loop.pages->lock();
    for (const auto& page : pages->pages) {
      if (page->target_id == *frame_id) return;
    }
  }
  const auto parsed = url::parse(url);
  std::string host = url;
  if (parsed && parsed.value().host() && !parsed.value().host()->empty()) host = std::string(*parsed.value().host());
  auto frames = state->frames();
  frames->blocked_frames.insert_or_assign(*frame_id, BlockedFrame{host, url});
  ++frames->frame_generation;
}

void on_download_begin(PageLoop& loop, const CdpEvent& event) {
  const std::string guid = json_text(event.params, "guid");
  const std::string name = json_text(event.params, "suggestedFilename");
  const std::uint64_t page = find_opener_page(loop, json_text(event.params, "frameId")).value_or(0);
  {
    auto downloads = loop.files->lock_downloads();
    downloads->insert_or_assign(guid, DownloadRecord{.guid = guid,
                                                     .number = ++loop.downloads_begun,
                                                     .file_name = guid,
                                                     .suggested_name = name,
                                                     .state = DownloadState::InProgress,
                                                     .failure = {}});
  }
  loop.files->download_changes().wake();
  loop.events->downloads.push(DownloadEvent{guid, name, json_text(event.params, "url"), page});
}

void on_download_progress(PageLoop& loop, const CdpEvent& event) {
  const std::string guid = json_text(event.params, "guid");
  const std::string state = json_text(event.params, "state");
  const auto received = json_number(event.params, "receivedBytes").value_or(0);
  bool cancel = false;
  {
    auto downloads = loop.files->lock_downloads();
    const auto found = downloads->find(guid);
    if (found == downloads->end() || found->second.state != DownloadState::InProgress) return;
    auto& record = found->second;
    if (received > static_cast<double>(loop.files->max_download_bytes())) {
      // Stop the browser writing as soon as the download passes the run's bound.
      record.state = DownloadState::Failed;
      record.failure = "bounds: download larger than " + size_text(loop.files->max_download_bytes());
      cancel = true;
    } else if (state == "completed") {
      record.state = DownloadState::Completed;
    } else if (state == "canceled") {
      record.state = DownloadState::Failed;
      record.failure = "canceled";
    }
  }
  if (cancel) {
    loop.connection->send_nowait(std::nullopt, "Browser.cancelDownload",
                                 {{"guid", guid}, {"browserContextId", loop.context_id}});
  }
  loop.files->download_changes().wake();
}

}  // namespace

void FirstPageSlot::put(Target target) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    target_ = std::move(target);
    done_ = true;
  }
  ready_.notify();
}

void FirstPageSlot::close() {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
  }
  ready_.notify();
}

asio::awaitable<std::optional<FirstPageSlot::Target>> FirstPageSlot::take() {
  const auto woken = co_await ready_.wait();
  if (!woken) co_return std::nullopt;
  std::lock_guard lock(mutex_);
  co_return target_;
}

bool host_allowed(const std::vector<std::string>& allowed_hosts, std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed) return std::binary_search(allowed_hosts.begin(), allowed_hosts.end(), url);
  const auto scheme = parsed.value().scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  const auto host = parsed.value().host();
  if (!host || host->empty()) return std::binary_search(allowed_hosts.begin(), allowed_hosts.end(), url);
  return std::binary_search(allowed_hosts.begin(), allowed_hosts.end(), *host);
}

void handle_page_event(const std::shared_ptr<PageLoop>& loop, CdpEvent event) {
  const std::string& method = event.method;
  if (method == kMarkEventMethod) return event_offset_ms(*loop->events);
  if (method == "Target.attachedToTarget") {
    return event.session_id ? on_child_attached(*loop, event) : on_browser_attached(loop, event);
  }
  if (method == "Target.detachedFromTarget") return on_detached(*loop, event);
  if (method.starts_with("Network.")) {
    return record_network_event(*loop->events, event, state_of(*loop, event.session_id)->index());
  }
  if (method == "Fetch.requestPaused") return on_request_paused(*loop, event);
  if (method == "Fetch.authRequired") {
    loop->connection->send_nowait(event.session_id, "Fetch.continueWithAuth",
                                  {{"requestId", json_text(event.params, "requestId")},
                                   {"authChallengeResponse", {{"response", "Default"}}}});
    return;
  }
  if (method == "Page.frameAttached" || method == "Page.frameNavigated" || method == "Page.frameDetached") {
    return on_frame_event(*loop, event);
  }
  if (method == "Page.lifecycleEvent") return on_lifecycle(*loop, event);
  if (method == "Inspector.targetCrashed") {
    state_of(*loop, event.session_id)->crashed.store(true);
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    return on_dialog_opening(loop->connection, *loop->events, event, *state_of(*loop, event.session_id));
  }
  if (method == "Browser.downloadWillBegin") return on_download_begin(*loop, event);
  if (method == "Browser.downloadProgress") return on_download_progress(*loop, event);
  if (method == "Page.fileChooserOpened") {
    loop->events->file_choosers.push(FileChooserEvent{
        .session_id = event.session_id.value_or(std::string()),
        .backend_node_id = static_cast<std::int64_t>(json_number(event.params, "backendNodeId").value_or(0)),
        .multiple = json_text(event.params, "mode") == "selectMultiple",
        .page = state_of(*loop, event.session_id)->index()});
    return;
  }
  if (method == "Input.dragIntercepted") {
    const auto* data = json::find_member(event.params, "data");
    state_of(*loop, event.session_id)->send_drag_data(data != nullptr ? *data : json::Value());
  }
}

asio::awaitable<void> page_event_loop(std::shared_ptr<PageLoop> loop, EventReceiver receiver,
                                      async::CancellationToken abort) {
  using namespace asio::experimental::awaitable_operators;
  while (!abort.is_cancelled()) {
    auto next = co_await (receiver.receive() || abort.wait());
    if (next.index() != 0) break;
    auto event = std::move(std::get<0>(next));
    if (!event) break;
    handle_page_event(loop, std::move(*event));
  }
  loop->first_page->close();
}

}  // namespace tav::runner
