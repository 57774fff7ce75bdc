/*
 * Tracks the run's downloads against its bounds, writes upload files to disk and queues file
 * chooser events for waits. A browser event enters through on_download_event, which has the
 * download's record created or updated under the downloads lock. Waiters are woken once that lock
 * is released. A broken bound comes back as a text, and the handler then fails the run's gate and
 * cancels the download. The record is marked Failed before the cancel goes out, so later reports
 * about that download change nothing.
 */
#include "runner/page/downloads.h"

#include <fstream>
#include <limits>
#include <system_error>

#include "base/json/members.h"
#include "base/json/value.h"
#include "base/path_text.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "runner/api/evidence_text.h"
#include "runner/page/page_event_loop.h"

namespace tav::runner::page {
namespace {

namespace fs = std::filesystem;

// The received byte count of a progress report: an integer of at least 0, else 0.
std::uint64_t received_bytes(const json::Value& params) {
  const auto* value = json::find_member(params, "receivedBytes");
  if (value == nullptr) return 0;
  // Tried before the signed read so that counts above the int64 maximum keep their value.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return 0;
}

// Tells whether a name stays one component when joined to a folder. "a/b.txt", "C:x" and ".." are
// refused on every system, while "..x" passes.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> download_began(RunFiles& files, std::string_view guid, std::string_view name) {
  std::optional<std::string> failure;
  {
    auto downloads = files.lock_downloads();
    // The counter is reached through the held lock, so two downloads cannot take the same number.
    auto& begun = files.begun(downloads);
    ++begun;
    DownloadRecord record{.guid = std::string(guid),
                          .number = begun,
                          .file_name = std::string(guid),
                          .suggested_name = std::string(name),
                          .state = DownloadState::InProgress,
                          .failure = {},
                          .received = 0};
    // Refused downloads count too: with a bound of 2, the third and every later one fail. The
    // record is stored even then, so that progress reports for it find the Failed state.
    if (begun > files.bounds().count) {
      failure = "bounds: more than " + std::to_string(files.bounds().count) + " downloads";
      record.state = DownloadState::Failed;
      record.failure = *failure;
    }
    downloads->insert_or_assign(std::string(guid), std::move(record));
  }
  files.download_changes().wake();
  return failure;
}

std::optional<std::string> download_progress(RunFiles& files, std::string_view guid, std::uint64_t received,
                                             std::string_view state) {
  std::optional<std::string> failure;
  {
    auto downloads = files.lock_downloads();
    // Sums what all the other downloads have received, with failed and completed ones still
    // counting towards the total.
    std::uint64_t others = 0;
    for (const auto& [other_guid, other] : downloads.downloads) {
      if (other_guid != guid) others += other.received;
    }
    const auto found = downloads->find(std::string(guid));
    // Failed is final: a late "completed", or the "canceled" that follows the runner's own cancel,
    // neither replaces the first reason nor reports a second failure.
    if (found == downloads->end() || found->second.state == DownloadState::Failed) return std::nullopt;
    auto& record = found->second;
    record.received = received;
    const DownloadBounds& bounds = files.bounds();
    // Bounds come before the state, so even a "completed" report fails when it is too large. The
    // total is checked by subtraction because adding could overflow, and testing `received` first
    // keeps the difference from going below zero. With a total of 100 and 30 received, others may
    // hold 70 but not 71.
    if (received > bounds.bytes) {
      failure = "bounds: download larger than " + format_byte_size(bounds.bytes);
    } else if (received > bounds.total || others > bounds.total - received) {
      failure = "bounds: downloads larger than " + format_byte_size(bounds.total) + " in all";
    }
    if (failure) {
      record.state = DownloadState::Failed;
      record.failure = *failure;
    } else if (state == "canceled") {
      // Only the record fails here. No text is returned, so a cancelled download does not fail the
      // run's gate.
      record.state = DownloadState::Failed;
      record.failure = "the browser cancelled it";
    } else if (state == "completed") {
      record.state = DownloadState::Completed;
    } else {
      record.state = DownloadState::InProgress;
    }
  }
  files.download_changes().wake();
  return failure;
}

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  // Units are used only for exact multiples, so no size is rounded: 2048 is "2 KiB", 1536 stays
  // "1536 bytes" and 1.5 MiB reads "1536 KiB".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

json::Value upload_files_json(const std::vector<UploadFile>& uploads) {
  json::Value list = json::Value::array();
  for (const auto& upload : uploads) {
    list.push_back(json::Value{{"name", api::clip_text(upload.name)},
                               {"size", static_cast<std::uint64_t>(upload.content.size())}});
  }
  return list;
}

Result<std::vector<std::string>> materialize_upload_files(RunFiles& files,
                                                          const std::vector<UploadFile>& uploads) {
  // Each call takes a new upload number for its folder, which keeps equal file names from separate
  // uploads apart.
  const fs::path dir = files.dir() / "uploads" / std::to_string(files.next_upload());
  std::error_code made;
  fs::create_directories(dir, made);
  if (made) return Error(made.message());
  std::vector<std::string> paths;
  for (const auto& upload : uploads) {
    // Checked before the name joins the path. An error ends the whole call, and files already
    // written stay in the run's directory until that is removed.
    if (!is_plain_file_name(upload.name)) {
      return Error("file name " + text::quoted(upload.name) +
                   " would leave the upload folder: a name has no /, \\ or : and is not . or ..");
    }
    const fs::path path = dir / upload.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(upload.content.data(), static_cast<std::streamsize>(upload.content.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
    // after the close. A file that never opened fails the same test.
    out.close();
    if (!out) return Error(std::make_error_code(std::errc::io_error).message());
    paths.push_back(path_to_utf8(path));
  }
  return paths;
}

void cancel_download(const std::shared_ptr<cdp::CdpConnection>& connection, const std::string& guid,
                     const std::string& context_id) {
  // Sent without a session and without awaiting the reply, so the caller can go on with the next
  // event.
  connection->send_nowait(std::nullopt, "Browser.cancelDownload",
                          {{"guid", guid}, {"browserContextId", context_id}});
}

// Treats every method other than "Browser.downloadWillBegin" as a progress report. The page is the
// one found for the event's frame, or else the current page, so it is always set when the event is
// pushed.
void on_download_event(PageLoop& loop, const cdp::CdpEvent& event) {
  const std::string guid = json::text_or_empty(event.params, "guid");
  std::optional<std::string> failure;
  if (event.method == "Browser.downloadWillBegin") {
    const std::string name = json::text_or_empty(event.params, "suggestedFilename");
    const std::string url = json::text_or_empty(event.params, "url");
    std::optional<std::uint64_t> page;
    if (const auto frame_id = json::optional_text(event.params, "frameId"))
      page = find_opener_page(loop, *frame_id);
    if (!page) page = loop.pages->lock()->current;
    // A kept copy of the file is named after the download: never with a secret in it.
    std::string kept_name = name;
    if (const auto& capture = loop.first_state->capture()) {
      const auto log = capture->lock();  // released before the download is recorded
      log->mark_download(url);
      kept_name = log->kept_text(name);
    }
    failure = download_began(*loop.files, guid, kept_name);
    // Pushed after the record exists, so a wait that takes the event can find its guid. A refused
    // download gives no event. The event carries the browser's own name, the record the kept one.
    if (!failure) loop.events->downloads.push(DownloadEvent{guid, name, url, *page});
  } else {
    failure = download_progress(*loop.files, guid, received_bytes(event.params),
                                json::text_or_empty(event.params, "state"));
  }
  if (!failure) return;
  loop.gate->fail(*failure);
  cancel_download(loop.connection, guid, loop.context_id);
}

// Queues a chooser only when it has an integer node id and a session; otherwise the event is
// dropped silently.
void on_file_chooser(PageLoop& loop, const cdp::CdpEvent& event, std::uint64_t page) {
  const auto* node = json::find_member(event.params, "backendNodeId");
  if (node == nullptr || !(node->is_number_integer() || node->is_number_unsigned())) return;
  // An unsigned id above the int64 maximum would change value in the signed read below.
  if (node->is_number_unsigned() &&
      node->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return;
  }
  if (!event.session_id) return;
  loop.events->file_choosers.push(
      FileChooserEvent{.session_id = *event.session_id,
                       .backend_node_id = node->get<std::int64_t>(),
                       .multiple = json::text_or_empty(event.params, "mode") == "selectMultiple",
                       .page = page});
}

}  // namespace tav::runner::page
