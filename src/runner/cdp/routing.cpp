// Routing of incoming messages: answers to their waiting command, events to the channel of the test
// that owns their session, browser context, frame or download. Runs in the connection's pipe reader,
// one message at a time; route updates for an event are made before it is delivered, so the events
// of a session or frame just announced already find their route. The routing lock is never held while
// an event is sent or a command is queued.
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "base/json/members.h"
#include "runner/cdp/connection.h"

namespace tav::runner::cdp {
namespace {

using Routes = std::unordered_map<std::string, EventSender>;

using json::find_member;
using json::find_text_member;

// Reads one text field of the event's `targetInfo`; callers test the result for null before they
// use it.
const std::string* target_info_text(const json::Value& params, std::string_view name) {
  return find_text_member(find_member(params, "targetInfo"), name);
}

// Returns a copy of the sender, so the caller can send after the routing lock is released and the
// entry may be gone. A null key counts as no route, which lets callers pass a member lookup on
// unchecked.
std::optional<EventSender> find_route(const Routes& routes, const std::string* key) {
  if (key == nullptr || routes.empty()) return std::nullopt;
  const auto found = routes.find(*key);
  if (found == routes.end()) return std::nullopt;
  return found->second;
}

// Ends a route but still hands its sender out, so the event that closes a session or download can
// reach its owner. The sender is moved out before `erase` destroys the entry.
std::optional<EventSender> take_route(Routes& routes, const std::string& key) {
  const auto found = routes.find(key);
  if (found == routes.end()) return std::nullopt;
  auto sender = std::move(found->second);
  routes.erase(found);
  return sender;
}

void set_route(Routes& routes, const std::string& key, const EventSender& sender) {
  routes.insert_or_assign(key, sender);
}

// The frame route of an attached page or iframe target (workers get none).
void route_target_frame(internal::EventRoutes& routes, const json::Value& params, const EventSender& sender) {
  // The target id becomes the key in the frame table, so a later browser-level event that names
  // this id as its `frameId` finds the same channel.
  const auto* type = target_info_text(params, "type");
  const auto* target_id = target_info_text(params, "targetId");
  if (type == nullptr || target_id == nullptr || (*type != "page" && *type != "iframe")) return;
  set_route(routes.frames, *target_id, sender);
}

}  // namespace

// Decides from the raw text whether a console event is dropped before its JSON is read. True means
// the frame is finished with; false sends it on to normal routing.
bool CdpConnection::shed_console_event(std::string_view frame) {
  const auto session = console_event_session(frame);
  if (!session) return false;
  const std::lock_guard lock(routes_mutex_);
  const auto route = routes_.sessions.find(std::string(*session));
  // Routing drops an event of a session that no test owns (one that has just gone, say) once it has
  // read it; a console event of one is dropped unread.
  if (route == routes_.sessions.end()) return true;
  // Asked under the routing lock, so the route cannot be erased between the lookup and this call.
  return route->second.console_shed()->shed_one();
}

// Tries the cheapest way first: shed the frame, then read an answer straight into its waiting
// command, then parse the whole message. Each step that declines leaves the frame and the pending
// table as they were for the next.
void CdpConnection::dispatch_frame(std::string_view frame) {
  if (shed_console_event(frame)) return;
  if (const auto id = leading_answer_id(frame); id && read_answer_in_place(*id, frame)) return;
  dispatch_message(read_frame(frame));
}

// Handles an answer whose command has its own result reader. It returns false before changing
// `pending_`, so `dispatch_answer` can still find the command after the full read.
bool CdpConnection::read_answer_in_place(std::uint64_t id, std::string_view frame) {
  std::optional<internal::PendingCommand> command;
  {
    const std::lock_guard lock(pending_mutex_);
    const auto found = pending_.find(id);
    if (found == pending_.end() || !found->second.read_result) return false;
    // Taking the entry out under the lock makes this thread the command's sole owner; reading the
    // frame and completing then run without the lock.
    command.emplace(std::move(pending_.extract(found).mapped()));
  }
  complete_answer(*command, read_answer_frame(frame, id, command->read_result));
  return true;
}

void CdpConnection::dispatch_message(CdpMessage message) {
  if (auto* answer = std::get_if<CdpAnswer>(&message)) return dispatch_answer(std::move(*answer));
  if (auto* event = std::get_if<CdpIncomingEvent>(&message)) return dispatch_event(std::move(*event));
}

void CdpConnection::dispatch_answer(CdpAnswer answer) {
  std::optional<internal::PendingCommand> command;
  {
    const std::lock_guard lock(pending_mutex_);
    auto entry = pending_.extract(answer.id);
    // No command waits under this id, for example because `fail_session_commands` has already
    // completed it. The late answer is dropped, so a command is not completed twice.
    if (entry.empty()) return;
    command.emplace(std::move(entry.mapped()));
  }
  if (command->read_result && !answer.failure) {
    // Not written the way the browser writes its answers, so read whole: the reader gets the value.
    answer.failure = read_result_value(answer.result, command->read_result);
    // The reader has already been given the result, so the command completes with an empty value,
    // or with the failure that the reader returned.
    answer.result = json::Value();
  }
  complete_answer(*command, std::move(answer));
}

// Both answer paths end here, after the command has left `pending_` and with the pending lock
// released. It moves out of `answer`, so the log line has to come first.
void CdpConnection::complete_answer(internal::PendingCommand& command, CdpAnswer answer) {
  if (auto& log = internal::cdp_log(); log.should_log(spdlog::level::debug)) {
    const auto taken = std::chrono::steady_clock::now() - command.sent;
    log.debug("answer id={} method={} session={} ms={:.2f}{}", answer.id, command.method,
              internal::cdp_session_tag(command.session_id),
              std::chrono::duration<double, std::milli>(taken).count(), answer.failure ? " failed" : "");
  }
  if (answer.failure) {
    command.complete(CdpError::protocol(command.method, std::move(*answer.failure)));
  } else {
    command.complete(std::move(answer.result));
  }
}

// Gathers the session's commands under the pending lock and completes them after it, so a
// completion that queues another command does not meet a lock its own thread holds.
// `dispatch_event` calls this with the routing lock held: the pending lock is taken inside the
// routing lock, and the reverse order elsewhere could deadlock.
void CdpConnection::fail_session_commands(const std::string& session_id) {
  std::vector<internal::PendingCommand> failed;
  {
    const std::lock_guard lock(pending_mutex_);
    for (auto entry = pending_.begin(); entry != pending_.end();) {
      if (entry->second.session_id != session_id) {
        ++entry;
        continue;
      }
      failed.push_back(std::move(entry->second));
      entry = pending_.erase(entry);
    }
  }
  for (auto& command : failed) command.complete(CdpError::protocol(command.method, "Target closed"));
}

// Under the routing lock it picks the channel and updates the tables; sending waits until the lock
// is released. An event without a route is dropped, except an unowned attach, which is answered
// with a release.
void CdpConnection::dispatch_event(CdpIncomingEvent event) {
  if (auto& log = internal::cdp_log(); log.should_log(spdlog::level::debug)) {
    log.debug("event method={} session={}", event.method, internal::cdp_session_tag(event.session_id));
  }
  const auto& params = event.params;
  std::optional<EventSender> channel;
  std::optional<std::string> release_session;  // an attach in a context that no test owns
  {
    const std::lock_guard lock(routes_mutex_);
    if (event.session_id) {
      channel = find_route(routes_.sessions, &*event.session_id);
      if (!channel) return;
      if (event.method == "Page.frameAttached" || event.method == "Page.frameNavigated") {
        const json::Value* frame_id = find_member(params, "frameId");
        // An attached frame gives its id as `frameId`, a navigated one inside its `frame` object,
        // so both places are tried.
        if (frame_id == nullptr) frame_id = find_member(find_member(params, "frame"), "id");
        if (frame_id != nullptr && frame_id->is_string()) {
          set_route(routes_.frames, frame_id->get_ref<const std::string&>(), *channel);
        }
      } else if (event.method == "Target.attachedToTarget") {
        // A child session inherits its parent's channel: if S1 is routed to a test and reports an
        // attach of S2, events of S2 go to that test too.
        if (const auto* child = find_text_member(params, "sessionId"))
          set_route(routes_.sessions, *child, *channel);
        route_target_frame(routes_, params, *channel);
      } else if (event.method == "Target.detachedFromTarget") {
        if (const auto* child = find_text_member(params, "sessionId")) {
          // The session is gone, so its waiting commands are failed here instead of being left
          // without an answer. The detach event itself still goes to the parent's channel.
          fail_session_commands(*child);
          routes_.sessions.erase(*child);
        }
      }
    } else if (event.method == "Target.attachedToTarget") {
      const auto session = json::text_or_empty(params, "sessionId");
      const auto* context_id = target_info_text(params, "browserContextId");
      const auto context = context_id != nullptr ? *context_id : std::string();
      channel = find_route(routes_.contexts, &context);
      if (channel) {
        set_route(routes_.sessions, session, *channel);
        route_target_frame(routes_, params, *channel);
      } else {
        release_session = session;
      }
    } else if (event.method == "Target.detachedFromTarget") {
      const auto session = json::text_or_empty(params, "sessionId");
      fail_session_commands(session);
      channel = take_route(routes_.sessions, session);
    } else if (event.method == "Browser.downloadProgress") {
      const auto guid = json::text_or_empty(params, "guid");
      const auto* state = find_text_member(params, "state");
      // Progress in state `inProgress` keeps the route. Another state such as `completed`, or none
      // at all, ends it: this event is delivered, and later ones with the same guid find no route.
      channel = state != nullptr && *state == "inProgress" ? find_route(routes_.downloads, &guid)
                                                           : take_route(routes_.downloads, guid);
    } else {
      // The frame is the closer match and is tried first; the browser context is the fallback for
      // events without a known frame.
      channel = find_route(routes_.frames, find_text_member(params, "frameId"));
      if (!channel) {
        const auto* context = find_member(params, "browserContextId") != nullptr
                                  ? find_text_member(params, "browserContextId")
                                  : target_info_text(params, "browserContextId");
        channel = find_route(routes_.contexts, context);
      }
      if (channel && event.method == "Browser.downloadWillBegin") {
        // Progress events are looked up by guid alone, so the guid is tied to the channel here,
        // where the frame or context is still at hand.
        if (const auto* guid = find_text_member(params, "guid"))
          set_route(routes_.downloads, *guid, *channel);
      }
    }
  }
  if (release_session) {
    // Attached paused in a context that no test owns: let it run, and let go of it.
    send_nowait(release_session, "Runtime.runIfWaitingForDebugger", json::Value::object());
    send_nowait(std::nullopt, "Target.detachFromTarget", json::Value{{"sessionId", *release_session}});
    return;
  }
  if (!channel) return;
  // `channel` is a copy, so a route removed by another thread since the lookup does not stop this
  // delivery.
  channel->send(CdpEvent{std::move(event.method), std::move(event.session_id), std::move(event.params)});
}

// Has to run before the context's first target attaches: an attach that finds no context route is
// let go by `dispatch_event`, and its session gets no events.
void CdpConnection::route_context(std::string browser_context_id, EventSender sender) {
  const std::lock_guard lock(routes_mutex_);
  routes_.contexts.insert_or_assign(std::move(browser_context_id), std::move(sender));
}

void CdpConnection::route_frame(std::string frame_id, EventSender sender) {
  const std::lock_guard lock(routes_mutex_);
  routes_.frames.insert_or_assign(std::move(frame_id), std::move(sender));
}

// Removes every route that leads to the context's channel, not just the context's own entry.
// Session, frame and download entries do not record their context, so the shared channel is what
// ties them together; another context routed to the same channel goes too.
void CdpConnection::unroute_context(std::string_view browser_context_id) {
  std::vector<EventSender> released;  // destroyed after the lock, last
  const std::lock_guard lock(routes_mutex_);
  const auto found = routes_.contexts.find(std::string(browser_context_id));
  if (found == routes_.contexts.end()) return;
  // A copy, because the loop erases the entry `found` points to. It is destroyed while the lock is
  // held, but `released` still holds senders of the same channel then, so it is not the last of
  // them.
  const EventSender channel = found->second;
  for (auto* routes : {&routes_.sessions, &routes_.contexts, &routes_.frames, &routes_.downloads}) {
    for (auto entry = routes->begin(); entry != routes->end();) {
      if (!entry->second.same_channel(channel)) {
        ++entry;
        continue;
      }
      released.push_back(std::move(entry->second));
      entry = routes->erase(entry);
    }
  }
}

}  // namespace tav::runner::cdp
