#include "desktop/cleanup/keep_rules.h"

#include <algorithm>
#include <array>

#include "base/text/unicode.h"

namespace tav::desktop::cleanup {
namespace {

constexpr std::array<std::string_view, 17> kSessionShellProcesses{
    "sihost.exe",
    "svchost.exe",
    "taskhostw.exe",
    "ctfmon.exe",
    "RuntimeBroker.exe",
    "ShellHost.exe",
    "SearchHost.exe",
    "StartMenuExperienceHost.exe",
    "ShellExperienceHost.exe",
    "TextInputHost.exe",
    "LockApp.exe",
    "backgroundTaskHost.exe",
    "SecurityHealthSystray.exe",
    "smartscreen.exe",
    "UserOOBEBroker.exe",
    "MusNotification.exe",
    "MusNotifyIcon.exe",
};

constexpr std::array<std::string_view, 13> kShellWindowClasses{
    "Shell_TrayWnd",
    "Shell_SecondaryTrayWnd",
    "Progman",
    "WorkerW",
    "NotifyIconOverflowWindow",
    "TopLevelWindowForOverflowXamlIsland",
    "Windows.UI.Core.CoreWindow",
    "EdgeUiInputTopWndClass",
    "DummyDWMListenerWindow",
    "ApplicationManager_ImmersiveShellWindow",
    "Shell_InputSwitchTopLevelWindow",
    "IME",
    "MSCTFIME UI",
};

// The prefix of the XAML islands the shell hosts; compared byte for byte.
constexpr std::string_view kXamlIslandPrefix = "XamlExplorerHostIslandWindow";

// How long after the cleanup's own start its console host may have started.
constexpr std::int64_t kOwnConsoleHostWindowMs = 10000;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The path lies below the Windows directory: the directory (without trailing separators), a
// separator and at least one more character.
bool below_windows_dir(std::string_view path, std::string_view windows_dir) {
  while (!windows_dir.empty() && (windows_dir.back() == '\\' || windows_dir.back() == '/'))
    windows_dir.remove_suffix(1);
  if (!starts_with_ignoring_ascii_case(path, windows_dir) || path.size() < windows_dir.size() + 2)
    return false;
  const char separator = path[windows_dir.size()];
  return separator == '\\' || separator == '/';
}

bool path_in(std::string_view path, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& entry) { return same_ignoring_ascii_case(path, entry); });
}

}  // namespace

bool same_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::string normalize_exe_name(std::string_view name) {
  std::string normal(text::trim_white_space(name));
  std::transform(normal.begin(), normal.end(), normal.begin(), ascii_lower);
  if (normal.size() >= 4 && normal.ends_with(".exe")) normal.resize(normal.size() - 4);
  return normal;
}

bool named_in_keep_list(const platform::SessionProcess& process, const KeepContext& context) {
  const std::string name = normalize_exe_name(process.name);
  const auto named = [&](const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& entry) { return normalize_exe_name(entry) == name; });
  };
  return named(context.keep_names) && !named(context.started_names);
}

bool process_is_kept(const platform::SessionProcess& process, const KeepContext& context) {
  if (process.pid == context.own_pid) return true;
  if (context.shell_pids.contains(process.pid)) return true;
  if (named_in_keep_list(process, context)) return true;
  if (!process.path) return false;
  const std::string& path = *process.path;
  if (!context.own_exe.empty() &&
      (same_ignoring_ascii_case(path, context.own_exe) || path_in(path, context.keep_paths))) {
    return true;
  }
  if (!below_windows_dir(path, context.windows_dir)) return false;
  const std::string_view file = protocol::path_file_name(path);
  if (same_ignoring_ascii_case(file, "conhost.exe") && process.parent_pid == context.own_pid &&
      process.started_ms <= context.own_started_ms + kOwnConsoleHostWindowMs) {
    return true;
  }
  return std::any_of(kSessionShellProcesses.begin(), kSessionShellProcesses.end(),
                     [&](std::string_view shell) { return same_ignoring_ascii_case(file, shell); });
}

bool spared_for_windows(const platform::SessionProcess& process, const KeepContext& context) {
  if (named_in_keep_list(process, context)) return true;
  return process.path && (same_ignoring_ascii_case(*process.path, context.own_exe) ||
                          path_in(*process.path, context.keep_paths));
}

bool is_shell_window_class(std::string_view class_name) {
  if (class_name.starts_with(kXamlIslandPrefix)) return true;
  return std::any_of(kShellWindowClasses.begin(), kShellWindowClasses.end(),
                     [&](std::string_view shell) { return same_ignoring_ascii_case(class_name, shell); });
}

}  // namespace tav::desktop::cleanup
