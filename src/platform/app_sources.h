// Where the apps a desktop test may name are found on Windows: the Start Menu program folders with
// their shortcuts, the App Paths registry key, and the packaged apps of the shell's Apps folder;
// with the helpers the app list reads them through (environment expansion, a file's version
// description, the checks that a path names a file or a folder, and the system's command-line
// splitting).
//
// Each call reads the system afresh and never fails: what cannot be read is left out. The app
// list's rules (which candidates count, their names and merging) are portable code above this
// interface. `system_app_sources()` gives this system's (Windows: the shell, the registry and the
// version resources; elsewhere: no folders, keys or items). `FakeAppSources`
// (tests/platform/fakes/fake_app_sources.h) scripts them for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::platform {

struct FolderEntry {
  std::string path;  // the entry's full path
  std::string name;  // its file name
  bool is_folder = false;
};

// What a shortcut (.lnk) points at; texts end at their first NUL.
struct ShortcutTarget {
  std::string path;  // as stored, environment variables not expanded
  std::string arguments;
  std::string working_dir;
};

// One subkey of an App Paths key: its name and its default value as stored.
struct AppPathsEntry {
  std::string key_name;
  std::string raw_path;
};

// One item of the shell's Apps folder.
struct AppsFolderItem {
  std::string display_name;
  std::string parsing_name;  // relative to the folder
};

class AppSources {
 public:
  virtual ~AppSources() = default;

  // The per-user, then the all-users Start Menu program folders that exist.
  virtual std::vector<std::string> start_menu_folders() = 0;
  // The folder's entries in the file system's order; none when it cannot be read.
  virtual std::optional<std::vector<FolderEntry>> read_folder(const std::string& path) = 0;
  // None when the shortcut cannot be loaded or names no path.
  virtual std::optional<ShortcutTarget> read_shortcut(const std::string& path) = 0;
  // The subkeys of App Paths under the current user, then the machine's 64-bit and 32-bit views.
  virtual std::vector<AppPathsEntry> app_paths() = 0;
  virtual std::vector<AppsFolderItem> apps_folder_items() = 0;

  // The text with its environment variables expanded; unchanged when that fails.
  virtual std::string expand_env(std::string_view text) = 0;
  // The FileDescription of the file's version resource, trimmed; none without one.
  virtual std::optional<std::string> file_description(const std::string& path) = 0;
  virtual bool is_file(const std::string& path) = 0;
  virtual bool is_folder(const std::string& path) = 0;
  // The words of a shortcut's argument text as the system splits a command line ("x " + text,
  // without the "x"); empty when that fails.
  virtual std::vector<std::string> split_arguments(std::string_view arguments) = 0;
};

// This system's; lives as long as the program.
AppSources& system_app_sources();

}  // namespace tav::platform
