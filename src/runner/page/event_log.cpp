/*
 * Follows network requests from their first event to their last and turns each finished one into a
 * log entry, and applies the marks from which waits look. Requests wait in a table keyed by
 * session and request id; DevTools events and the guard's refusals both update it, in either
 * order. Request events also give the offset between the wall clock and the DevTools clock, which
 * `apply_mark` needs to place a mark on the DevTools clock. The dialog functions store the run's
 * answers and log the dialogs that were answered.
 */
#include "runner/page/event_log.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "base/json/members.h"
#include "runner/cdp/event_channel.h"

namespace tav::runner::page {
namespace {

// Joins two 32-bit draws into one 64-bit seed, the first in the upper half, so the table's layout
// cannot be foretold from the request ids.
std::size_t random_seed() {
  std::random_device device;
  return (static_cast<std::size_t>(device()) << 32U) ^ device();
}

// Milliseconds from `started` to `at`, rounded half away from zero; 0 when either is unknown or the
// end comes before the start.
std::uint64_t duration_ms(std::optional<double> started, std::optional<double> at) {
  if (!started || !at) return 0;
  // An end before the start is clamped to 0; from 10.0 to 10.25 gives 250.
  const double ms = std::round(std::max(*at - *started, 0.0) * 1000.0);
  // Converting a double that is out of range to an integer is undefined, so such values are capped
  // first. The negated test also catches NaN, for which every comparison is false.
  if (!(ms < static_cast<double>(std::numeric_limits<std::uint64_t>::max()))) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ms);
}

NetworkEvent finish_request(const PendingRequest& request, std::optional<double> at, std::uint16_t status,
                            std::optional<std::string> failure, bool blocked) {
  return NetworkEvent{.at = at,
                      .url = request.url,
                      .method = request.method,
                      .failure = std::move(failure),
                      .duration_ms = duration_ms(request.started, at),
                      .page = request.page,
                      .status = status,
                      .blocked = blocked};
}

// Folds the letters A to Z alone, whatever the locale; other bytes must be equal as they are.
bool ascii_equal_ignoring_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

}  // namespace

// The seed stays fixed for the table's life, since equal keys must keep hashing alike. Each step
// mixes in the hash so far, so the order of session and id matters. A missing session adds a
// constant; should two keys still collide, key equality tells them apart.
std::size_t PageEvents::KeyHash::operator()(const RequestKey& key) const {
  std::size_t hash = seed;
  auto mix = [&hash](std::size_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6U) + (hash >> 2U);
  };
  mix(key.first ? std::hash<std::string>{}(*key.first) : 0x51);
  mix(std::hash<std::string>{}(key.second));
  return hash;
}

PageEvents::PageEvents() : pending_(16, KeyHash{random_seed()}) {}

std::size_t PageEvents::pending_requests() const { return pending_.size(); }

// A response is just noted in the table; the request is logged when loading finishes or fails, or
// when a redirect replaces it. Events for requests that are not followed log nothing, except that
// a new request starts being followed.
void record_network_event(PageEvents& events, const cdp::CdpEvent& event, std::uint64_t page) {
  const json::Value& params = event.params;
  const bool will_be_sent = event.method == "Network.requestWillBeSent";
  const auto timestamp = json::number_member(params, "timestamp");
  // This event carries both clocks. With timestamp 5000 and wallTime 1700000000 the anchor is
  // -1699995000, so a mark at wall time 1700000002 falls at 5002. It is refreshed before the
  // request id is looked at, so an event without an id still counts.
  if (will_be_sent) {
    if (const auto wall_time = json::number_member(params, "wallTime"); timestamp && wall_time) {
      events.clock_anchor_ = *timestamp - *wall_time;
    }
  }
  std::optional<NetworkEvent> finished;
  {
    const auto request_id = json::optional_text(params, "requestId");
    if (!request_id) return;
    PageEvents::RequestKey key{event.session_id, *request_id};
    auto& pending = events.pending_;
    const auto found = pending.find(key);
    if (event.method == "Network.responseReceived") {
      if (found != pending.end())
        found->second.status = json::uint16_member(json::value_at(params, "/response"), "status");
    } else if (event.method == "Network.loadingFinished") {
      if (found != pending.end()) {
        finished = finish_request(found->second, timestamp, found->second.status.value_or(0), std::nullopt,
                                  found->second.blocked);
        pending.erase(found);
      }
    } else if (event.method == "Network.loadingFailed") {
      if (found != pending.end()) {
        const auto& request = found->second;
        // The browser's reason and the guard's earlier mark each suffice, so the order in which
        // they arrive does not matter.
        const bool blocked = json::optional_text(params, "blockedReason") == "inspector" || request.blocked;
        std::optional<std::string> failure;
        // A request that got a response and then broke off keeps its status and has no failure
        // text.
        if (!request.status && !blocked)
          failure = json::optional_text(params, "errorText").value_or("failed");
        finished =
            finish_request(request, timestamp, request.status.value_or(0), std::move(failure), blocked);
        // Ends the life of `request`, so it must come after the last read.
        pending.erase(found);
      }
    } else if (will_be_sent) {
      PendingRequest fresh{
          .started = timestamp,
          .url = json::text_or_empty(json::value_at(params, "/request"), "url"),
          .method = json::optional_text(json::value_at(params, "/request"), "method").value_or("GET"),
          .page = page,
          .status = std::nullopt,
          .blocked = false};
      if (found != pending.end()) {
        PendingRequest old = std::move(found->second);
        // The old record must go first, because `emplace` leaves an existing key untouched.
        pending.erase(found);
        // A redirect reuses the request id: the hop is logged with the redirect's own status, say
        // 302, and ends when the next hop starts.
        if (params.contains("redirectResponse")) {
          const auto status = json::uint16_member(params["redirectResponse"], "status");
          finished = finish_request(old, timestamp, status.value_or(0), std::nullopt, old.blocked);
        } else if (old.blocked) {
          // The guard refused it before the browser announced it: keep the guard's view of it.
          old.started = timestamp;
          pending.emplace(std::move(key), std::move(old));
          return;
        }
      }
      if (pending.size() < kMaxPendingRequests) pending.emplace(std::move(key), std::move(fresh));
    }
  }
  // Pushed last, so that woken waiters find the table already updated.
  if (finished) events.network.push(std::move(*finished));
}

void mark_request_blocked(PageEvents& events, const std::optional<std::string>& session_id,
                          const std::optional<std::string>& request_id, std::string_view url,
                          std::string_view method, std::uint64_t page) {
  if (!request_id) return;
  PageEvents::RequestKey key{session_id, *request_id};
  if (const auto found = events.pending_.find(key); found != events.pending_.end()) {
    found->second.blocked = true;
    return;
  }
  // A page that makes the guard refuse request after request must not grow the table without end.
  if (events.pending_.size() >= kMaxPendingRequests) return;
  // The guard has no DevTools time to give, so `started` stays empty until the browser announces
  // the request.
  events.pending_.emplace(std::move(key), PendingRequest{.started = std::nullopt,
                                                         .url = std::string(url),
                                                         .method = std::string(method),
                                                         .page = page,
                                                         .status = std::nullopt,
                                                         .blocked = true});
}

// The number is stored after the time and the sequence, so whoever sees it finds both in place.
// The sequence counter holds the next number to be given out, so an entry pushed right after the
// mark already counts as since it.
void apply_mark(PageEvents& events, double wall_seconds, std::uint64_t number) {
  if (number <= events.marks_applied_.load()) return;
  std::optional<double> at;
  if (events.clock_anchor_) at = *events.clock_anchor_ + std::max(wall_seconds, 0.0);
  events.mark_time_ = at;
  events.mark_sequence.store(events.sequence.load());
  events.marks_applied_.store(number);
  events.mark_watch_.wake();
}

namespace {

// Must be the system clock, because the anchor was computed from wall time.
double wall_seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void event_offset_ms(PageEvents& events, std::uint64_t number) {
  apply_mark(events, wall_seconds_now(), number);
}

std::optional<double> mark_time(const PageEvents& events) { return events.mark_time_; }

// Ignores taken flags, so a dialog that a wait already consumed still counts.
bool dismissed_beforeunload_since(const PageEvents& events, std::uint64_t since, std::uint64_t page) {
  return events.dialogs.any_since(since, [page](const DialogEvent& dialog) {
    return dialog.type == "beforeunload" && !dialog.accepted && dialog.page == page;
  });
}

DialogAnswers get_dialog_answers(const PageEvents& events) { return events.answers_; }

void set_dialog_answers(PageEvents& events, DialogAnswers answers) { events.answers_ = std::move(answers); }

void record_dialog(PageEvents& events, DialogEvent dialog) { events.dialogs.push(std::move(dialog)); }

// An empty `url_part` is found in any URL, so then the method alone decides.
bool network_event_matches(const NetworkEvent& event, std::string_view url_part,
                           const std::optional<std::string>& method) {
  if (event.url.find(url_part) == std::string::npos) return false;
  return !method || ascii_equal_ignoring_case(event.method, *method);
}

}  // namespace tav::runner::page
