// A browser run's private files: its directory (named by a new time-ordered id under the browser's
// run-files root) with the "uploads" and "downloads" subdirectories, and the run's downloads as the
// browser reports them. Chromium saves each download in the downloads directory under its guid.
//
// Threads: the download records keep a lock of their own, unlike the rest of the run's page state
// (see runner/engine/run_control.h): the end of the run keeps the finished downloads on the blocking
// pool while the page event loop may still be taking its last events.
//
// When the last holder lets go and the directory still exists, it is removed on the blocking pool of
// the run's executor (in place for files made without one), so the files go before the runtime;
// the orderly end of a run (closing its context) removes it itself and keeps the finished
// downloads first when the run asked for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.h"
#include "runner/page/wake_all.h"

namespace tav::runner::page {

// How far a download has come.
enum class DownloadState : std::uint8_t { InProgress, Completed, Failed };

struct DownloadRecord {
  std::string guid;
  std::uint64_t number = 0;    // the order in which the run's downloads began
  std::string file_name;       // inside the downloads directory
  std::string suggested_name;  // as the page suggested it, the run's secrets masked
  DownloadState state = DownloadState::InProgress;
  std::string failure;         // for a failed download; bound failures begin with "bounds: "
  std::uint64_t received = 0;  // bytes, as the last progress report gave them
};

// The run's bounds on its downloads.
struct DownloadBounds {
  std::uint64_t count = 50;            // downloads begun
  std::uint64_t bytes = 32ULL << 20;   // one download
  std::uint64_t total = 128ULL << 20;  // all downloads together, failed ones included
};

class RunFiles {
 public:
  RunFiles(std::filesystem::path dir, std::optional<std::filesystem::path> keep_downloads_to,
           DownloadBounds bounds, boost::asio::any_io_executor executor = {});
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  // Removes the directory when it still exists (see the file comment).
  ~RunFiles();

  const std::filesystem::path& dir() const { return dir_; }
  const std::optional<std::filesystem::path>& keep_downloads_to() const { return keep_downloads_to_; }
  const DownloadBounds& bounds() const { return bounds_; }
  // The largest download (bytes) the run allows.
  std::uint64_t max_download_bytes() const { return bounds_.bytes; }

  // The download records by guid, held under their lock for as long as the returned value lives.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    std::map<std::string, DownloadRecord>& downloads;
    std::map<std::string, DownloadRecord>* operator->() const { return &downloads; }
  };
  Locked lock_downloads() { return {std::unique_lock(mutex_), downloads_}; }
  // How many downloads began, counted under the downloads' lock (`Locked::lock` must be held).
  std::uint64_t& begun(const Locked& locked) {
    (void)locked;
    return begun_;
  }
  // The number of the next upload folder (1 for the first).
  std::uint32_t next_upload() { return ++uploads_made_; }
  // Woken after every change of a record; the changer calls it once the lock is released.
  WakeAll& download_changes() { return download_changes_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::filesystem::path> keep_downloads_to_;
  DownloadBounds bounds_;
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  std::map<std::string, DownloadRecord> downloads_;  // guarded by `mutex_`
  std::uint64_t begun_ = 0;                          // guarded by `mutex_`
  std::atomic<std::uint32_t> uploads_made_{0};
  WakeAll download_changes_;
};

// Makes the run's directory under `root` with its two subdirectories (every missing parent too).
// Fails with the I/O failure's text; nothing is removed then. `executor` is the run's.
Result<std::shared_ptr<RunFiles>> create_run_files(const std::filesystem::path& root,
                                                   std::optional<std::filesystem::path> keep_downloads_to,
                                                   DownloadBounds bounds,
                                                   boost::asio::any_io_executor executor = {});

std::filesystem::path downloads_dir(const RunFiles& files);

// The guids of the downloads still in progress.
std::vector<std::string> unfinished_download_guids(RunFiles& files);

// A suggested download name made safe to create as a file: control characters and the characters a
// Windows file name cannot hold become "_", leading dots go, at most 128 characters are kept, and
// an empty result becomes "download". It never names a parent or another folder.
std::string safe_download_name(std::string_view suggested);

// The name a completed download is kept under: its number with at least two digits, "-" and its
// safe name, cut on a character boundary to the 255 bytes that a file name may take.
std::string kept_download_name(std::uint64_t number, std::string_view suggested);

// Copies the completed downloads into the run's keep destination, named by `kept_download_name`
// and taken in the order of their number, then name, then suggested name. Failures are logged and
// passed over. Nothing happens when the run keeps no downloads.
void keep_downloads(RunFiles& files);

// Removes the run's directory, retrying every 100 ms for up to 10 s while it fails for another
// reason than being gone; then logs a warning and leaves it.
void remove_run_dir(const std::filesystem::path& dir);

}  // namespace tav::runner::page
