#include "desktop/cleanup/leftovers.h"

#include <algorithm>
#include <map>

namespace tav::desktop::cleanup {
namespace {

constexpr auto kWindowPoll = std::chrono::milliseconds(50);

}  // namespace

bool CleanupState::same_file_as_own_exe(platform::CleanupDesktop& desktop, const std::string& path,
                                        const std::string& own_path) {
  const auto stamp = desktop.file_stamp(path);
  if (!stamp) return false;
  for (const SameFile& known : same_files_) {
    if (known.stamp == *stamp && same_ignoring_ascii_case(known.path, path)) return known.same;
  }
  bool same = false;
  const auto own_stamp = desktop.file_stamp(own_path);
  // Whole files are read only when their sizes agree.
  if (own_stamp && own_stamp->size == stamp->size) {
    const auto bytes = desktop.read_file(path);
    const auto own_bytes = desktop.read_file(own_path);
    same = bytes && own_bytes && *bytes == *own_bytes;
  }
  same_files_.push_back(SameFile{path, *stamp, same});
  return same;
}

CleanupScope build_cleanup_scope(CleanupServices& services, const std::vector<std::string>& spare,
                                 std::vector<std::string> started_app_names) {
  CleanupScope scope;
  const auto session = services.processes.current_session();
  scope.session = session ? session.value() : 0;
  scope.user = services.processes.current_user_sid();
  const auto listed = services.processes.list_session_processes(scope.session, scope.user);

  KeepContext& keep = scope.keep;
  keep.own_pid = services.desktop.own_pid();
  const auto own = std::find_if(listed.begin(), listed.end(), [&](const platform::SessionProcess& process) {
    return process.pid == keep.own_pid;
  });
  keep.own_started_ms = own != listed.end() ? own->started_ms : 0;
  keep.own_exe = services.desktop.own_executable();

  std::vector<std::string> copies =
      other_copies_of_executable(listed, keep.own_exe, protocol::path_file_name(keep.own_exe));
  std::sort(copies.begin(), copies.end());
  copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
  for (std::string& copy : copies) {
    if (services.state.same_file_as_own_exe(services.desktop, copy, keep.own_exe))
      keep.keep_paths.push_back(std::move(copy));
  }

  const auto system_root = services.desktop.environment("SystemRoot");
  keep.windows_dir = system_root ? *system_root : "C:\\Windows";
  for (const std::string_view shell_class : {"Shell_TrayWnd", "Progman"}) {
    if (const auto owner = services.desktop.owner_of_class(shell_class)) keep.shell_pids.insert(*owner);
  }
  keep.keep_names = spare;
  keep.started_names = std::move(started_app_names);
  return scope;
}

LeftoverResult end_leftover_processes(CleanupServices& services, const CleanupScope& scope,
                                      const std::optional<Baseline>& baseline,
                                      std::optional<std::int64_t> since_ms) {
  LeftoverResult result;
  // Without a clean state to compare with and without a start time, nothing tells the run's
  // processes from the user's own.
  if (!baseline && !since_ms) return result;
  const auto is_kept = [&](const platform::SessionProcess& process) {
    return process_is_kept(process, scope.keep);
  };
  for (int pass = 0; pass < 2; ++pass) {
    const auto listed = services.processes.list_session_processes(scope.session, scope.user);
    const auto candidates =
        processes_to_end(listed, baseline ? &baseline->processes : nullptr, since_ms, is_kept);
    if (candidates.empty()) break;
    platform::EndedProcesses ended = services.processes.end_processes(
        candidates, std::chrono::duration_cast<std::chrono::milliseconds>(kLeftoverProcessGrace));
    result.done.insert(result.done.end(), ended.ended.begin(), ended.ended.end());
    // A clean first pass is followed by a second listing, for what the ended ones started meanwhile.
    if (pass == 0 && ended.failed.empty()) continue;
    result.left.insert(result.left.end(), ended.failed.begin(), ended.failed.end());
    break;
  }
  return result;
}

LeftoverResult close_leftover_windows(CleanupServices& services, const CleanupScope& scope,
                                      const std::optional<Baseline>& baseline) {
  const auto listed = services.processes.list_session_processes(scope.session, scope.user);
  std::map<std::uint32_t, std::string> names;
  std::set<std::uint32_t> owners;
  for (const platform::SessionProcess& process : listed) {
    names.emplace(process.pid, process.name);
    if (process.same_user && !spared_for_windows(process, scope.keep)) owners.insert(process.pid);
  }
  const auto to_close = windows_to_close(services.desktop.windows(), scope.keep.own_pid, owners,
                                         baseline ? &baseline->windows : nullptr);
  for (const platform::CleanupWindow& window : to_close) services.desktop.post_close(window.hwnd);
  const auto still_open = [&](const platform::CleanupWindow& window) {
    return services.desktop.is_visible_window(window.hwnd);
  };
  const auto deadline = services.clock.monotonic_now() + kLeftoverWindowWait;
  while (std::any_of(to_close.begin(), to_close.end(), still_open) &&
         services.clock.monotonic_now() < deadline) {
    time::sleep_thread_for(services.clock, kWindowPoll);
  }
  LeftoverResult result;
  for (const platform::CleanupWindow& window : to_close) {
    const auto name = names.find(window.pid);
    std::string description = window_description(window.title, name != names.end() ? name->second : "");
    if (still_open(window)) {
      result.left.push_back("the window " + description + " does not close");
    } else {
      result.done.push_back(std::move(description));
    }
  }
  return result;
}

Baseline snapshot_baseline(CleanupServices& services, const CleanupScope& scope) {
  Baseline baseline;
  for (const platform::SessionProcess& process :
       services.processes.list_session_processes(scope.session, scope.user)) {
    if (process.same_user) baseline.processes.emplace(process.pid, process.started_ms);
  }
  for (const platform::CleanupWindow& window : services.desktop.windows()) {
    if (window.visible) baseline.windows.insert(window.hwnd);
  }
  return baseline;
}

}  // namespace tav::desktop::cleanup
