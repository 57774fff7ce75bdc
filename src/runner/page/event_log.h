// What happened in a browser test's pages that a script may wait for: finished requests, answered
// JavaScript dialogs, downloads and file choosers, one log of each (`PageEvents`).
//
// Every entry takes its sequence number from one counter shared by the four logs, so entries of
// different logs still compare in time. A mark, applied just before each input action of the
// script, fixes the sequence number (and the DevTools-clock time) from which waits look: the
// messages of the waits call this "since the last input action". One entry satisfies one wait only
// (its `taken` flag).
//
// Bounds: each log keeps its newest 500 entries; at most 4096 requests are followed at once, and a
// request beyond that is never logged, whichever event announced it first. Nothing here fails:
// malformed events are read member by member, a member of the wrong type counting as absent.
//
// Threads: the page event loop writes, the script's waits read and take, all on the run's strand
// (see runner/engine/run_control.h), so nothing here has a lock. A waiter subscribes before it
// looks (see wake_all.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/input.h"
#include "runner/page/wake_all.h"

namespace tav::runner::cdp {
struct CdpEvent;
}  // namespace tav::runner::cdp

namespace tav::runner::page {

inline constexpr std::size_t kMaxLogEntries = 500;
inline constexpr std::size_t kMaxPendingRequests = 4096;

// One finished request (or one hop of a redirect chain).
struct NetworkEvent {
  std::optional<double> at;  // DevTools `timestamp` (seconds) of the event that finished it
  std::string url;
  std::string method;
  std::optional<std::string> failure;  // failed without a response and not blocked
  std::uint64_t duration_ms = 0;
  std::uint64_t page = 0;
  std::uint16_t status = 0;  // 0: no response
  bool blocked = false;

  friend bool operator==(const NetworkEvent&, const NetworkEvent&) = default;
};

// One JavaScript dialog and the answer it got.
struct DialogEvent {
  std::string type;
  std::string message;  // the run's secrets masked, then clipped to 1024 bytes
  std::uint64_t page = 0;
  bool accepted = false;
  bool with_text = false;  // an accepted prompt answered with the rule's text

  friend bool operator==(const DialogEvent&, const DialogEvent&) = default;
};

struct DownloadEvent {
  std::string guid;
  std::string name;
  std::string url;
  std::uint64_t page = 0;

  friend bool operator==(const DownloadEvent&, const DownloadEvent&) = default;
};

struct FileChooserEvent {
  std::string session_id;
  std::int64_t backend_node_id = 0;
  bool multiple = false;
  std::uint64_t page = 0;

  friend bool operator==(const FileChooserEvent&, const FileChooserEvent&) = default;
};

// How the run answers dialogs; the script replaces it whole.
struct DialogAnswers {
  std::optional<std::string> text;  // typed into accepted prompts
  bool accept = true;

  friend bool operator==(const DialogAnswers&, const DialogAnswers&) = default;
};

template <typename Record>
class EventLog {
 public:
  struct Entry {
    Record record;
    std::uint64_t seq = 0;
    bool taken = false;
  };

  explicit EventLog(std::atomic<std::uint64_t>& sequence) : sequence_(sequence) {}
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Appends `record` with the next sequence number, drops what is beyond the newest 500 entries,
  // then wakes the subscribers.
  void push(Record record) {
    const std::uint64_t seq = sequence_.fetch_add(1);
    entries_.push_back(Entry{std::move(record), seq, false});
    while (entries_.size() > kMaxLogEntries) entries_.pop_front();
    notifier_.wake();
  }

  // The first entry at or after `since`, not taken, that `matches`: marked taken, and its record
  // copied out.
  template <typename Predicate>
  std::optional<Record> take_since(std::uint64_t since, Predicate matches) {
    for (auto& entry : entries_) {
      if (entry.seq < since || entry.taken || !matches(entry.record)) continue;
      entry.taken = true;
      return entry.record;
    }
    return std::nullopt;
  }

  // Whether an entry at or after `since` matches; taken flags are neither read nor set.
  template <typename Predicate>
  bool any_since(std::uint64_t since, Predicate matches) const {
    for (const auto& entry : entries_) {
      if (entry.seq >= since && matches(entry.record)) return true;
    }
    return false;
  }

  // A copy of the entries, oldest first.
  std::vector<Entry> entries() const { return {entries_.begin(), entries_.end()}; }

  WakeAll::Subscription subscribe() { return notifier_.subscribe(); }

 private:
  std::atomic<std::uint64_t>& sequence_;
  std::deque<Entry> entries_;
  WakeAll notifier_;
};

// A request seen but not finished yet.
struct PendingRequest {
  std::optional<double> started;
  std::string url;
  std::string method;
  std::uint64_t page = 0;
  std::optional<std::uint16_t> status;
  bool blocked = false;
};

class PageEvents {
 public:
  PageEvents();
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  // The number of the last mark applied (marks are numbered from 1 as they are requested), and a
  // subscription woken at each.
  std::uint64_t marks_applied() const { return marks_applied_.load(); }
  WakeAll::Subscription subscribe_marks() { return mark_watch_.subscribe(); }

  // The next sequence number of any log.
  std::atomic<std::uint64_t> sequence{0};
  // The sequence counter when the last mark was applied.
  std::atomic<std::uint64_t> mark_sequence{0};
  // Raised by the step loop for each mark it posts; the value after the raise is that mark's number.
  std::atomic<std::uint64_t> mark_requests{0};

  EventLog<DialogEvent> dialogs{sequence};
  EventLog<NetworkEvent> network{sequence};
  EventLog<DownloadEvent> downloads{sequence};
  EventLog<FileChooserEvent> file_choosers{sequence};

  // The number of requests being followed.
  std::size_t pending_requests() const;

 private:
  friend void record_network_event(PageEvents& events, const cdp::CdpEvent& event, std::uint64_t page);
  friend void mark_request_blocked(PageEvents& events, const std::optional<std::string>& session_id,
                                   const std::optional<std::string>& request_id, std::string_view url,
                                   std::string_view method, std::uint64_t page);
  friend void apply_mark(PageEvents& events, double wall_seconds, std::uint64_t number);
  friend std::optional<double> mark_time(const PageEvents& events);
  friend DialogAnswers get_dialog_answers(const PageEvents& events);
  friend void set_dialog_answers(PageEvents& events, DialogAnswers answers);

  using RequestKey = std::pair<std::optional<std::string>, std::string>;
  struct KeyHash {
    std::size_t seed = 0;
    std::size_t operator()(const RequestKey& key) const;
  };

  std::atomic<std::uint64_t> marks_applied_{0};
  WakeAll mark_watch_;
  std::optional<double> mark_time_;
  std::optional<double> clock_anchor_;
  DialogAnswers answers_;
  std::unordered_map<RequestKey, PendingRequest, KeyHash> pending_;
};

// Folds one DevTools event of the Network domain, reported by the session of page `page`, into the
// followed requests; a request that ends (or a redirect hop) goes onto the network log.
void record_network_event(PageEvents& events, const cdp::CdpEvent& event, std::uint64_t page);

// The host guard refused a paused request: the followed request becomes blocked, or, when it is not
// followed yet and there is room, it is followed from now on as blocked with the guard's url and
// method. Without a request id nothing happens.
void mark_request_blocked(PageEvents& events, const std::optional<std::string>& session_id,
                          const std::optional<std::string>& request_id, std::string_view url,
                          std::string_view method, std::uint64_t page);

// Applies mark `number` at the wall-clock time `wall_seconds` (seconds since 1970): the mark time
// (none until a request told the clock anchor), the mark sequence, then the number and its wake.
// A mark that is not newer than the last one applied changes nothing: the step loop applies a mark
// itself when the event loop is late, and the late loop must not move it past what the action that
// followed has caused.
void apply_mark(PageEvents& events, double wall_seconds, std::uint64_t number);
// `apply_mark` of mark `number` at the system's wall clock now.
void event_offset_ms(PageEvents& events, std::uint64_t number);

// The DevTools-clock time of the last mark, when known.
std::optional<double> mark_time(const PageEvents& events);

// Whether page `page` dismissed a "beforeunload" dialog at or after `since`.
bool dismissed_beforeunload_since(const PageEvents& events, std::uint64_t since, std::uint64_t page);

DialogAnswers get_dialog_answers(const PageEvents& events);
void set_dialog_answers(PageEvents& events, DialogAnswers answers);

// Pushes an answered dialog onto the dialog log.
void record_dialog(PageEvents& events, DialogEvent dialog);

// A finished request matches a wait: its URL contains `url_part` (case-sensitive) and, when a
// method is given, its method equals it ignoring ASCII case.
bool network_event_matches(const NetworkEvent& event, std::string_view url_part,
                           const std::optional<std::string>& method);

}  // namespace tav::runner::page
