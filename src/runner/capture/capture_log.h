// The console and network logs of a browser test context (`CaptureLog`), the lock that the
// context's pages share it under (`Capture`), and the JSON documents that the logs become.
//
// Bounds, each list by itself: at most 2000 records and 262,144 bytes, counted as the sum of the
// records' `record_json_size` when they were added (a network record of a page request is charged
// 96 bytes more, room for what its later events fill in). A record beyond a bound is dropped and
// counted; the lists keep their earliest records. Texts are masked (the run's secrets) and then
// clipped to 1024 bytes as they enter, so nothing a page sends makes a record large, and no record
// holds a secret.
//
// Once the console list is full (no record, however small, fits any more), a console record is
// counted without being formed, and the console events still to come are counted by the browser
// connection without being read (`set_console_shed`): a page that floods its console costs the run
// no work per message beyond the count.
//
// A document is {"dropped": <count>, "entries": [<records, oldest first>]}, each record with its
// step filled in (the last step that ran and began at or before the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/clock.h"
#include "runner/api/evidence_text.h"
#include "runner/api/run_result.h"
#include "runner/capture/capture_records.h"
#include "runner/cdp/event_channel.h"

namespace tav::runner::capture {

inline constexpr std::size_t kMaxLogRecords = 2000;
inline constexpr std::uint64_t kMaxLogBytes = 262'144;
// What a network record of a page request reserves for the members that later events fill in.
inline constexpr std::uint64_t kNetworkRecordHeadroom = 96;

// The finished record of one HTTP request step of the script.
struct RequestStep {
  std::optional<std::uint64_t> page;
  std::string method;
  std::string url;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> encoded_bytes;
  // Kept whole up to 1024 bytes (not cut to 64 characters as failures of page requests are).
  std::optional<std::string> failure;
  bool blocked = false;
};

// The logs themselves. Not thread-safe: reach it through `Capture::lock`.
class CaptureLog {
 public:
  // `start` is the run's start instant, from which offsets are counted on `clock`'s monotonic
  // reading, so that setting the system's time moves no record to another step.
  CaptureLog(time::MonotonicInstant start, api::SecretMask secrets, std::shared_ptr<const time::Clock> clock);

  void add_console_record(std::optional<std::uint64_t> page, ConsoleLevel level, std::string_view text,
                          std::optional<std::string_view> source);
  // The same of a text that the browser cut in places (a console line of values' previews).
  void add_console_record(std::optional<std::uint64_t> page, ConsoleLevel level, const api::CutText& text,
                          std::optional<std::string_view> source);

  // True once no console record fits any more: the list holds 2000, or the bytes left are fewer than
  // the smallest record takes. Every later record is dropped.
  bool console_full() const;
  // Counts one console record as dropped without forming it; for callers that saw `console_full`.
  void note_console_dropped();
  // The console events of the test's browser context: closed once the console list is full, so that
  // the connection counts them unread; what it counts is part of `console_dropped`.
  void set_console_shed(std::shared_ptr<cdp::ConsoleShed> shed);

  // A new record of a page request (status, duration, size and failure absent; not blocked, no
  // download). Gives its position in the network list, or none when it was dropped.
  std::optional<std::size_t> add_network_record(std::string_view url, std::string_view method,
                                                std::string_view resource_type,
                                                std::optional<double> start_timestamp,
                                                std::optional<std::uint64_t> page);

  // Adds the finished record of an HTTP request step (resource type "Request"), charged its size
  // alone.
  void record_request_step(const RequestStep& step);

  // The page number of a DevTools session, replacing an earlier one. Page 0 is no page: the records
  // of its session name none.
  void set_session_page(std::string session_id, std::uint64_t page);
  // None for no session id, a session not set, or a session of page 0.
  std::optional<std::uint64_t> session_page(const std::optional<std::string>& session_id) const;

  // The request index: a request's record by (session id, request id).
  NetworkRecord* find_request(const std::optional<std::string>& session_id, std::string_view request_id);
  void index_request(const std::optional<std::string>& session_id, std::string_view request_id,
                     std::size_t position);
  void forget_request(const std::optional<std::string>& session_id, std::string_view request_id);

  // A request that the runner's interception refused: its known record becomes blocked (its
  // failure cleared), or a new record is added, blocked from the start.
  void record_blocked_request(const std::optional<std::string>& session_id,
                              std::optional<std::string_view> request_id, std::string_view url,
                              std::string_view method, std::string_view resource_type);

  // A download begins at `url`: the newest answered, unfinished, unblocked document (or "Other")
  // request of that URL that is no download yet, and has no failure or only "net::ERR_ABORTED",
  // becomes the download and loses its failure.
  void mark_download(std::string_view url);

  // `text` masked and clipped: how every text of a record is kept.
  std::string kept_text(std::string_view text) const { return secrets_.mask_and_clip(text); }

  const std::vector<ConsoleRecord>& console() const { return console_; }
  const std::vector<NetworkRecord>& network() const { return network_; }
  std::uint64_t console_dropped() const {
    return console_dropped_ + (console_shed_ ? console_shed_->shed() : 0);
  }
  std::uint64_t network_dropped() const { return network_dropped_; }

 private:
  using RequestKey = std::pair<std::optional<std::string>, std::string>;

  std::uint64_t now_offset_ms() const;
  // Closes the console shed once the console list is full.
  void close_full_console();
  // Appends `record` when the list has room for it plus `headroom`.
  std::optional<std::size_t> add_network(NetworkRecord record, std::uint64_t headroom);

  time::MonotonicInstant start_;
  api::SecretMask secrets_;
  std::shared_ptr<const time::Clock> clock_;
  std::vector<ConsoleRecord> console_;
  std::uint64_t console_bytes_ = 0;
  std::uint64_t console_dropped_ = 0;
  std::shared_ptr<cdp::ConsoleShed> console_shed_;
  std::vector<NetworkRecord> network_;
  std::uint64_t network_bytes_ = 0;
  std::uint64_t network_dropped_ = 0;
  std::map<RequestKey, std::size_t> requests_;
  std::map<std::string, std::uint64_t, std::less<>> session_pages_;
};

// A `CaptureLog` shared by the event loops of a context's pages and the script's request steps.
// Every use holds its lock for the whole of one operation.
class Capture {
 public:
  Capture(time::MonotonicInstant start, api::SecretMask secrets, std::shared_ptr<const time::Clock> clock)
      : log_(start, std::move(secrets), std::move(clock)) {}

  // The log, held under the lock for as long as the returned value lives.
  class Locked {
   public:
    CaptureLog& operator*() const { return log_; }
    CaptureLog* operator->() const { return &log_; }

   private:
    friend class Capture;
    Locked(std::mutex& mutex, CaptureLog& log) : lock_(mutex), log_(log) {}
    std::unique_lock<std::mutex> lock_;
    CaptureLog& log_;
  };

  Locked lock() { return Locked(mutex_, log_); }

 private:
  std::mutex mutex_;
  CaptureLog log_;
};

// The document of the console list, steps filled in from `steps`.
json::Value capture_console_json(const CaptureLog& log, const std::vector<api::Step>& steps);
// The document of the network list.
json::Value capture_network_json(const CaptureLog& log, const std::vector<api::Step>& steps);

struct CaptureDocuments {
  json::Value console;
  json::Value network;
};

// Both documents, made under one hold of the lock.
CaptureDocuments capture_documents(Capture& capture, const std::vector<api::Step>& steps);

}  // namespace tav::runner::capture
