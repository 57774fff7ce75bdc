// Scripted app sources for the tests of the installed-app list: folders with their entries,
// shortcuts, App Paths values, Apps folder items, files with version descriptions, folders that
// exist, and environment variables written as %NAME%. Arguments split at blanks, a double-quoted
// run being one word without its quotes (enough for the cases the tests need).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_sources.h"

namespace tav::platform {

class FakeAppSources final : public AppSources {
 public:
  std::vector<std::string> folders;  // the Start Menu folders
  std::map<std::string, std::vector<FolderEntry>> entries;
  std::map<std::string, ShortcutTarget> shortcuts;
  std::vector<AppPathsEntry> app_path_entries;
  std::vector<AppsFolderItem> items;
  std::map<std::string, std::string> descriptions;
  std::set<std::string> files;
  std::set<std::string> existing_folders;
  std::map<std::string, std::string> variables;
  int builds = 0;  // how often the Start Menu folders were asked for

  std::vector<std::string> start_menu_folders() override {
    ++builds;
    return folders;
  }
  std::optional<std::vector<FolderEntry>> read_folder(const std::string& path) override {
    const auto found = entries.find(path);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  std::optional<ShortcutTarget> read_shortcut(const std::string& path) override {
    const auto found = shortcuts.find(path);
    if (found == shortcuts.end() || found->second.path.empty()) return std::nullopt;
    return found->second;
  }
  std::vector<AppPathsEntry> app_paths() override { return app_path_entries; }
  std::vector<AppsFolderItem> apps_folder_items() override { return items; }
  std::string expand_env(std::string_view text) override {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t open = text.find('%', at);
      const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
      if (close == std::string_view::npos) break;
      out.append(text.substr(at, open - at));
      const auto value = variables.find(std::string(text.substr(open + 1, close - open - 1)));
      out += value == variables.end() ? std::string(text.substr(open, close - open + 1)) : value->second;
      at = close + 1;
    }
    out.append(text.substr(at));
    return out;
  }
  std::optional<std::string> file_description(const std::string& path) override {
    const auto found = descriptions.find(path);
    if (found == descriptions.end()) return std::nullopt;
    return found->second;
  }
  bool is_file(const std::string& path) override { return files.contains(path); }
  bool is_folder(const std::string& path) override { return existing_folders.contains(path); }
  std::vector<std::string> split_arguments(std::string_view arguments) override {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (const char c : arguments) {
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any) words.push_back(std::exchange(word, {}));
        any = false;
      } else {
        word += c;
        any = true;
      }
    }
    if (any) words.push_back(word);
    return words;
  }
};

}  // namespace tav::platform
