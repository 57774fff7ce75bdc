/*
 * Collects console lines and network requests into two bounded lists and turns them into JSON
 * documents. Texts pass through the secret mask and the clip, then a record's compact JSON size is
 * charged against its list's byte total, and a record that does not fit only raises a counter.
 * Network records stay editable after they enter: the request index maps a session and request id
 * to a position in the list. Steps are worked out only when a document is made, from each record's
 * offset.
 */
#include "runner/capture/capture_log.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace tav::runner::capture {
namespace {

constexpr std::string_view kAbortedFailure = "net::ERR_ABORTED";

// A present status with absent encoded_bytes is what marks a request as answered but unfinished.
// `url` must already be masked and clipped, because it is compared with the stored form.
bool may_become_download(const NetworkRecord& record, std::string_view url) {
  return record.url == url && !record.download && !record.blocked && record.status.has_value() &&
         !record.encoded_bytes.has_value() && (!record.failed || *record.failed == kAbortedFailure) &&
         (record.resource_type == "Document" || record.resource_type == "Other");
}

// The bytes of the smallest console record: no text, no source, no page, the shortest level name.
std::uint64_t smallest_console_record_bytes() {
  // Computed on the first call and reused, since the fullness test runs for each console record.
  static const std::uint64_t smallest = [] {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (const auto level : {ConsoleLevel::Info, ConsoleLevel::Warning, ConsoleLevel::Error,
                             ConsoleLevel::Debug, ConsoleLevel::Log}) {
      // Offset and step are 0 here, one digit each, so no real record is smaller. The least is 49
      // bytes, for the level "log", so the list counts as full by bytes above 262,095.
      least = std::min<std::uint64_t>(least, record_json_size(ConsoleRecord{.level = level}));
    }
    return least;
  }();
  return smallest;
}

template <typename Record>
json::Value log_document(const std::vector<Record>& records, std::uint64_t dropped,
                         const std::vector<api::Step>& steps) {
  json::Value entries = json::Value::array();
  for (const Record& record : records) {
    json::Value entry = json::to_value(record);
    // Replaces the 0 stored in the log. The size was charged with that 0, so a document can be
    // somewhat longer than the bytes counted.
    entry["step"] = step_at_offset(steps, record.offset_ms);
    entries.push_back(std::move(entry));
  }
  return json::Value{{"dropped", dropped}, {"entries", std::move(entries)}};
}

}  // namespace

CaptureLog::CaptureLog(time::MonotonicInstant start, api::SecretMask secrets,
                       std::shared_ptr<const time::Clock> clock)
    : start_(start), secrets_(std::move(secrets)), clock_(std::move(clock)) {}

std::uint64_t CaptureLog::now_offset_ms() const {
  const time::MonotonicInstant now = clock_->monotonic_now();
  // An instant before the start would give a negative count, which the unsigned cast would turn
  // into a huge offset.
  if (now <= start_) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
}

bool CaptureLog::console_full() const {
  return console_.size() >= kMaxLogRecords || console_bytes_ + smallest_console_record_bytes() > kMaxLogBytes;
}

void CaptureLog::note_console_dropped() {
  ++console_dropped_;
  close_full_console();
}

void CaptureLog::set_console_shed(std::shared_ptr<cdp::ConsoleShed> shed) {
  console_shed_ = std::move(shed);
  // The list may have filled before the shed was attached, and no later record need come to close
  // it.
  close_full_console();
}

void CaptureLog::close_full_console() {
  if (console_shed_ && console_full()) console_shed_->close();
}

void CaptureLog::add_console_record(std::optional<std::uint64_t> page, ConsoleLevel level,
                                    std::string_view text, std::optional<std::string_view> source) {
  add_console_record(page, level, api::CutText{.text = std::string(text), .cuts = {}}, source);
}

void CaptureLog::add_console_record(std::optional<std::uint64_t> page, ConsoleLevel level,
                                    const api::CutText& text, std::optional<std::string_view> source) {
  // Tested before the record is built, so a full list costs no masking or clipping.
  if (console_full()) return note_console_dropped();
  ConsoleRecord record{
      .offset_ms = now_offset_ms(),
      .step = 0,
      .level = level,
      .text = api::clip_text(secrets_.mask(text)),
      .source = source ? std::optional<std::string>(kept_text(*source)) : std::nullopt,
      .page = page,
  };
  const std::uint64_t size = record_json_size(record);
  // Not being full only means that the smallest record fits. With 262,000 bytes counted, a
  // 200-byte record is dropped here, yet a later one of 100 bytes still enters.
  if (console_.size() >= kMaxLogRecords || console_bytes_ + size > kMaxLogBytes) {
    ++console_dropped_;
  } else {
    console_bytes_ += size;
    console_.push_back(std::move(record));
  }
  close_full_console();
}

std::optional<std::size_t> CaptureLog::add_network(NetworkRecord record, std::uint64_t headroom) {
  const std::uint64_t size = record_json_size(record);
  // The headroom is charged for good, whether or not later events use it: a 200-byte page request
  // takes 296 bytes of the bound.
  if (network_.size() >= kMaxLogRecords || network_bytes_ + size + headroom > kMaxLogBytes) {
    ++network_dropped_;
    return std::nullopt;
  }
  network_bytes_ += size + headroom;
  network_.push_back(std::move(record));
  // Records are only appended, so a position stays valid, whereas a pointer into the vector may
  // dangle after the next append.
  return network_.size() - 1;
}

std::optional<std::size_t> CaptureLog::add_network_record(std::string_view url, std::string_view method,
                                                          std::string_view resource_type,
                                                          std::optional<double> start_timestamp,
                                                          std::optional<std::uint64_t> page) {
  return add_network(
      NetworkRecord{
          .offset_ms = now_offset_ms(),
          .method = kept_text(method),
          .url = kept_text(url),
          .resource_type = kept_text(resource_type),
          .page = page,
          .start_timestamp = start_timestamp,
      },
      kNetworkRecordHeadroom);
}

// The position is discarded and the request is not indexed, so later browser events cannot find
// this record. Its type "Request" also keeps `mark_download` from choosing it.
void CaptureLog::record_request_step(const RequestStep& step) {
  (void)add_network(
      NetworkRecord{
          .offset_ms = now_offset_ms(),
          .method = kept_text(step.method),
          .url = kept_text(step.url),
          .resource_type = "Request",
          .status = step.status,
          .duration_ms = step.duration_ms,
          .encoded_bytes = step.encoded_bytes,
          .failed = step.failure ? std::optional<std::string>(kept_text(*step.failure)) : std::nullopt,
          .blocked = step.blocked,
          .page = step.page,
      },
      0);
}

void CaptureLog::set_session_page(std::string session_id, std::uint64_t page) {
  session_pages_.insert_or_assign(std::move(session_id), page);
}

std::optional<std::uint64_t> CaptureLog::session_page(const std::optional<std::string>& session_id) const {
  if (!session_id) return std::nullopt;
  const auto found = session_pages_.find(*session_id);
  if (found == session_pages_.end() || found->second == 0) return std::nullopt;
  return found->second;
}

// The pointer is good only until the next record is added, and only while the log's lock is held.
NetworkRecord* CaptureLog::find_request(const std::optional<std::string>& session_id,
                                        std::string_view request_id) {
  const auto found = requests_.find(RequestKey(session_id, std::string(request_id)));
  if (found == requests_.end() || found->second >= network_.size()) return nullptr;
  return &network_[found->second];
}

void CaptureLog::index_request(const std::optional<std::string>& session_id, std::string_view request_id,
                               std::size_t position) {
  // An id used again points to its newest record; the earlier record stays in the list but can no
  // longer be found by id.
  requests_.insert_or_assign(RequestKey(session_id, std::string(request_id)), position);
}

void CaptureLog::forget_request(const std::optional<std::string>& session_id, std::string_view request_id) {
  requests_.erase(RequestKey(session_id, std::string(request_id)));
}

void CaptureLog::record_blocked_request(const std::optional<std::string>& session_id,
                                        std::optional<std::string_view> request_id, std::string_view url,
                                        std::string_view method, std::string_view resource_type) {
  if (request_id) {
    if (NetworkRecord* known = find_request(session_id, *request_id)) {
      known->blocked = true;
      known->failed.reset();
      return;
    }
  }
  const auto position =
      add_network_record(url, method, resource_type, std::nullopt, session_page(session_id));
  // A dropped record has no position, so nothing is indexed and the refusal shows only in the
  // dropped count.
  if (!position) return;
  network_[*position].blocked = true;
  if (request_id) index_request(session_id, *request_id, *position);
}

void CaptureLog::mark_download(std::string_view url) {
  // Stored URLs were masked and clipped, so a raw URL holding a secret or exceeding the clip would
  // match none. Long URLs that differ only beyond the clip count as equal.
  const std::string kept_url = kept_text(url);
  for (auto record = network_.rbegin(); record != network_.rend(); ++record) {
    if (!may_become_download(*record, kept_url)) continue;
    // The flag excludes this record from the next search, so a second download of the same URL
    // takes an older matching request.
    record->download = true;
    record->failed.reset();
    return;
  }
}

json::Value capture_console_json(const CaptureLog& log, const std::vector<api::Step>& steps) {
  return log_document(log.console(), log.console_dropped(), steps);
}

json::Value capture_network_json(const CaptureLog& log, const std::vector<api::Step>& steps) {
  return log_document(log.network(), log.network_dropped(), steps);
}

CaptureDocuments capture_documents(Capture& capture, const std::vector<api::Step>& steps) {
  // One hold covers both documents, so no record can enter between them. Calling `lock` again here
  // would deadlock, as the mutex is not recursive.
  const auto log = capture.lock();
  return CaptureDocuments{capture_console_json(*log, steps), capture_network_json(*log, steps)};
}

}  // namespace tav::runner::capture
