// What the desktop cleanup keeps for the life of the worker process: the last clean state (the
// baseline the next cleanup compares with), the processes that ending an app's job stopped, the
// names of the programs the worker started or adopted since the last cleanup, whether a cleanup
// has run, and which files are copies of the worker's executable.
//
// Owned by the worker's request loop and used on its thread alone (the tray thread never reaches
// it), so it holds no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/cleanup/selections.h"
#include "platform/cleanup_desktop.h"

namespace tav::desktop::cleanup {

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

  std::vector<std::string> take_ended_by_jobs() { return std::exchange(ended_by_jobs_, {}); }
  void clear_ended_by_jobs() { ended_by_jobs_.clear(); }
  void add_ended_by_job(std::string process) { ended_by_jobs_.push_back(std::move(process)); }

  std::vector<std::string> take_started_app_names() { return std::exchange(started_app_names_, {}); }
  void add_started_app_name(std::string name) { started_app_names_.push_back(std::move(name)); }

  std::optional<Baseline> take_baseline() { return std::exchange(baseline_, std::nullopt); }
  void store_baseline(std::optional<Baseline> baseline) { baseline_ = std::move(baseline); }

  // Whether `path` holds the same bytes as `own_path`, cached per path, size and write time.
  bool same_file_as_own_exe(platform::CleanupDesktop& desktop, const std::string& path,
                            const std::string& own_path);

 private:
  struct SameFile {
    std::string path;
    platform::FileStamp stamp;
    bool same = false;
  };

  bool cleanup_ran_ = false;
  std::vector<std::string> ended_by_jobs_;
  std::vector<std::string> started_app_names_;
  std::optional<Baseline> baseline_;
  std::vector<SameFile> same_files_;  // grows for the worker's life
};

}  // namespace tav::desktop::cleanup
