// What the desktop cleanup keeps for the life of the worker process: the last clean state (the
// baseline the next cleanup compares with), the processes that ending an app's job stopped, the
// names of the programs the worker started or adopted since the last cleanup, whether a cleanup
// has run, and which files are copies of the worker's executable. Each part has its own lock,
// held only to take, clear, append or store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/cleanup/selections.h"
#include "platform/cleanup_desktop.h"

namespace tav::desktop {

// The last clean state of the session.
struct Baseline {
  std::set<ProcessStamp> processes;
  std::set<platform::WindowId> windows;
  friend bool operator==(const Baseline&, const Baseline&) = default;
};

class CleanupState {
 public:
  void set_cleanup_ran() { cleanup_ran_ = true; }
  bool cleanup_ran() const { return cleanup_ran_; }

  std::vector<std::string> take_ended_by_jobs() {
    const std::lock_guard lock(ended_mutex_);
    return std::exchange(ended_by_jobs_, {});
  }
  void clear_ended_by_jobs() {
    const std::lock_guard lock(ended_mutex_);
    ended_by_jobs_.clear();
  }
  // Runs `fill` with the list locked (ending a job records while it waits).
  void with_ended_by_jobs(const std::function<void(std::vector<std::string>&)>& fill) {
    const std::lock_guard lock(ended_mutex_);
    fill(ended_by_jobs_);
  }

  std::vector<std::string> take_started_app_names() {
    const std::lock_guard lock(started_mutex_);
    return std::exchange(started_app_names_, {});
  }
  void add_started_app_name(std::string name) {
    const std::lock_guard lock(started_mutex_);
    started_app_names_.push_back(std::move(name));
  }

  std::optional<Baseline> take_baseline() {
    const std::lock_guard lock(baseline_mutex_);
    return std::exchange(baseline_, std::nullopt);
  }
  void store_baseline(std::optional<Baseline> baseline) {
    const std::lock_guard lock(baseline_mutex_);
    baseline_ = std::move(baseline);
  }

  // Whether `path` holds the same bytes as `own_path`, cached per path, size and write time.
  bool same_file_as_own_exe(platform::CleanupDesktop& desktop, const std::string& path,
                            const std::string& own_path);

 private:
  struct SameFile {
    std::string path;
    platform::FileStamp stamp;
    bool same = false;
  };

  std::atomic<bool> cleanup_ran_ = false;
  std::mutex ended_mutex_;
  std::vector<std::string> ended_by_jobs_;  // guarded by `ended_mutex_`
  std::mutex started_mutex_;
  std::vector<std::string> started_app_names_;  // guarded by `started_mutex_`
  std::mutex baseline_mutex_;
  std::optional<Baseline> baseline_;  // guarded by `baseline_mutex_`
  std::mutex same_file_mutex_;
  std::vector<SameFile> same_files_;  // guarded by `same_file_mutex_`; grows for the worker's life
};

}  // namespace tav::desktop
