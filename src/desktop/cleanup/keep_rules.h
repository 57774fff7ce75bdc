// Which processes and windows of the desktop session the cleanup must never touch: the Windows
// shell of the session, the operating system's own background programs, the worker itself and its
// console host, other copies of its executable, and what the cleanup was asked to keep. One set of
// rules serves ending processes and closing windows, so both spare the same things.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/protocol/names.h"
#include "platform/processes.h"

namespace tav::desktop::cleanup {

struct KeepContext {
  // The image path of the running executable (the worker's own program); empty when unknown.
  std::string own_exe;
  // The Windows directory: SystemRoot, or "C:\Windows".
  std::string windows_dir;
  // Process names the cleanup is asked to keep.
  std::vector<std::string> keep_names;
  // Names of the programs the worker started or adopted since the previous cleanup: never kept by
  // name, even when `keep_names` holds them.
  std::vector<std::string> started_names;
  // Image paths of byte-identical copies of the running executable elsewhere.
  std::vector<std::string> keep_paths;
  // The owners of the taskbar ("Shell_TrayWnd") and the desktop ("Progman") windows.
  std::set<std::uint32_t> shell_pids;
  // Start time of the process that runs the cleanup, in Unix milliseconds.
  std::int64_t own_started_ms = 0;
  std::uint32_t own_pid = 0;
};

// True when the cleanup must leave `process` running.
bool process_is_kept(const platform::SessionProcess& process, const KeepContext& context);

// The process's name is one of the names to keep and none of the programs the worker started.
bool named_in_keep_list(const platform::SessionProcess& process, const KeepContext& context);

// Trimmed, ASCII-lower-cased, one trailing ".exe" dropped.
std::string normalize_exe_name(std::string_view name);

// The windows of `process` stay open: it is kept by name, or it runs the worker's executable or a
// copy of it.
bool spared_for_windows(const platform::SessionProcess& process, const KeepContext& context);

// The shell's and the system's own window classes, which the cleanup never closes.
bool is_shell_window_class(std::string_view class_name);

// ASCII case-insensitive equality.
bool same_ignoring_ascii_case(std::string_view left, std::string_view right);

}  // namespace tav::desktop::cleanup
