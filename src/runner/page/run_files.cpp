/*
 * Gives each run a directory of its own for uploads and downloads and removes it when the
 * `RunFiles` object is destroyed. `keep_downloads` copies completed downloads out, so it has to
 * run before that; the names the copies get come from `kept_download_name`, which builds on
 * `safe_download_name`. Failed copies and removals are logged and do not reach the caller.
 */
#include "runner/page/run_files.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <tuple>

#include <spdlog/spdlog.h>

#include "base/async/blocking.h"
#include "base/log/output.h"
#include "base/path_text.h"
#include "base/text/utf8.h"
#include "base/uuid.h"
#include "runner/page/page_texts.h"

namespace tav::runner::page {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSafeNameChars = 128;
// The longest file name, in bytes, that the file systems the agent keeps downloads on accept: 255
// bytes on Linux, 255 UTF-16 units on Windows (a UTF-8 name never has more units than bytes).
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr auto kRemoveBound = std::chrono::seconds(10);
constexpr auto kRemovePause = std::chrono::milliseconds(100);

spdlog::logger& files_log() {
  static spdlog::logger& log = tav::log::logger("tav_runner::page::files");
  return log;
}

}  // namespace

RunFiles::RunFiles(fs::path dir, std::optional<fs::path> keep_downloads_to, DownloadBounds bounds,
                   boost::asio::any_io_executor executor)
    : dir_(std::move(dir)),
      keep_downloads_to_(std::move(keep_downloads_to)),
      bounds_(bounds),
      executor_(std::move(executor)) {}

RunFiles::~RunFiles() {
  std::error_code error;
  if (!fs::exists(dir_, error)) return;
  // A run dropped without its orderly close: the browser may still hold a file for a moment.
  if (!executor_) {
    remove_run_dir(dir_);
    return;
  }
  // Removal may sleep and retry for seconds, so it runs on the blocking pool. The path is copied
  // because this object is gone once the destructor returns.
  async::blocking_pool(executor_).post([dir = dir_] { remove_run_dir(dir); });
}

Result<std::shared_ptr<RunFiles>> create_run_files(const fs::path& root,
                                                   std::optional<fs::path> keep_downloads_to,
                                                   DownloadBounds bounds,
                                                   boost::asio::any_io_executor executor) {
  const fs::path dir = root / Uuid::new_v7().to_string();
  for (const char* sub : {"uploads", "downloads"}) {
    std::error_code error;
    fs::create_directories(dir / sub, error);
    if (error) return Error(error.message());
  }
  return std::make_shared<RunFiles>(dir, std::move(keep_downloads_to), bounds, std::move(executor));
}

fs::path downloads_dir(const RunFiles& files) { return files.dir() / "downloads"; }

std::vector<std::string> unfinished_download_guids(RunFiles& files) {
  std::vector<std::string> guids;
  auto downloads = files.lock_downloads();
  for (const auto& [guid, record] : downloads.downloads) {
    if (record.state == DownloadState::InProgress) guids.push_back(guid);
  }
  return guids;
}

std::string safe_download_name(std::string_view suggested) {
  std::string safe = file_name_chars(suggested);
  const auto first = safe.find_first_not_of('.');
  // Leading dots go, so no name is "." or ".." or hidden on Linux: "../a" arrives here as ".._a"
  // and becomes "_a". A name of dots alone becomes empty and ends as "download".
  safe.erase(0, first == std::string::npos ? safe.size() : first);
  std::size_t chars = 0;
  for (std::size_t at = 0; at < safe.size(); ++at) {
    const bool starts_char = (static_cast<unsigned char>(safe[at]) & 0xC0U) != 0x80U;
    // Bytes of the form 10xxxxxx continue a character and are not counted. The test holds at the
    // first byte of the 129th character, so the cut never splits one.
    if (starts_char && chars++ == kMaxSafeNameChars) {
      safe.resize(at);
      break;
    }
  }
  return safe.empty() ? "download" : safe;
}

std::string kept_download_name(std::uint64_t number, std::string_view suggested) {
  std::string name = std::to_string(number);
  // Pads to two digits: 7 gives "07", while 123 stays as it is.
  if (name.size() < 2) name.insert(0, 2 - name.size(), '0');
  name += '-';
  // 128 characters of three or four bytes each are past the limit: the name is cut again, in bytes.
  name += safe_download_name(suggested);
  // The cut takes bytes from the end, so the number in front, which tells downloads of the same
  // name apart, survives.
  name.resize(text::clip_bytes(name, kMaxFileNameBytes).size());
  return name;
}

void keep_downloads(RunFiles& files) {
  if (!files.keep_downloads_to()) return;
  std::vector<DownloadRecord> completed;
  {
    // The records are copied in this inner block so that the lock is released before the slow file
    // copies begin.
    auto downloads = files.lock_downloads();
    for (const auto& [guid, record] : downloads.downloads) {
      if (record.state == DownloadState::Completed) completed.push_back(record);
    }
  }
  if (completed.empty()) return;
  // Gives the copies a fixed order; should two end at the same name, the later one overwrites the
  // earlier.
  std::sort(completed.begin(), completed.end(), [](const DownloadRecord& a, const DownloadRecord& b) {
    return std::tie(a.number, a.file_name, a.suggested_name) <
           std::tie(b.number, b.file_name, b.suggested_name);
  });
  const fs::path& destination = *files.keep_downloads_to();
  std::error_code made;
  fs::create_directories(destination, made);
  // Not a reason to stop: each copy below is still tried and reports its own failure.
  if (made) files_log().warn("{}: {}", path_to_utf8(destination), made.message());
  for (const auto& record : completed) {
    std::error_code copied;
    fs::copy_file(downloads_dir(files) / record.file_name,
                  destination / path_from_utf8(kept_download_name(record.number, record.suggested_name)),
                  fs::copy_options::overwrite_existing, copied);
    if (copied) files_log().warn("keeping download {}: {}", record.suggested_name, copied.message());
  }
}

void remove_run_dir(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + kRemoveBound;
  while (true) {
    std::error_code error;
    fs::remove_all(dir, error);
    // A directory that is already gone counts as removed, so a second call does no harm.
    if (!error || error == std::errc::no_such_file_or_directory) return;
    // Checked after the attempt, so at least one is made; with pauses of 100 ms, about 100 fit
    // into the 10 s.
    if (std::chrono::steady_clock::now() >= deadline) {
      files_log().warn("removing {}: {}", path_to_utf8(dir), error.message());
      return;
    }
    std::this_thread::sleep_for(kRemovePause);
  }
}

}  // namespace tav::runner::page
