#include "desktop/worker/app_list.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/text/unicode.h"
#include "desktop/worker/internal/ascii.h"

namespace tav::desktop::worker {
namespace {

using internal::ascii_lowered;
using internal::same_ignoring_ascii_case;

constexpr std::string_view kAccessibilityFlag = "--force-renderer-accessibility";

struct AppCandidate {
  std::string name;
  std::optional<std::string> path;  // none for a packaged app
  std::string args;
  std::optional<std::string> working_dir;
  std::optional<std::string> app_user_model_id;
  bool from_app_paths = false;
};

std::string join_words(const std::string& first, const std::vector<std::string>& rest) {
  std::string joined = first;
  for (const std::string& word : rest) joined += " " + word;
  return joined;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void add_exe_candidate(platform::AppSources& sources, bool from_app_paths, const std::string& name,
                       std::string_view raw_path, const std::string& args,
                       const std::optional<std::string>& working_dir, std::vector<AppCandidate>& out) {
  const std::string path = sources.expand_env(internal::trim_double_quotes(text::trim_white_space(raw_path)));
  if (!is_absolute_windows_path(path) || !path_has_exe_extension(path) || !sources.is_file(path)) return;
  const std::string lower_name = text::to_lower(name);
  for (const std::string_view word : {"uninstall", "uninstaller", "deinstall", "repair"}) {
    if (contains(lower_name, word)) return;
  }
  const std::string lower_file = text::to_lower(protocol::path_file_name(path));
  if (lower_file.starts_with("unins") || lower_file.starts_with("setup")) return;
  std::optional<std::string> folder;
  if (working_dir) {
    std::string expanded = sources.expand_env(*working_dir);
    if (sources.is_folder(expanded)) folder = std::move(expanded);
  }
  std::string shown = name;
  if (text::trim_white_space(shown).empty()) shown = path_file_stem(path).value_or("");
  out.push_back(AppCandidate{std::move(shown), path, args, std::move(folder), std::nullopt, from_app_paths});
}

void walk_start_menu(platform::AppSources& sources, const std::string& folder, int depth,
                     std::vector<AppCandidate>& out) {
  if (depth >= kStartMenuDepth) return;
  const auto entries = sources.read_folder(folder);
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    if (entry.is_folder) {
      walk_start_menu(sources, entry.path, depth + 1, out);
      continue;
    }
    const std::size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || dot == 0 ||
        !same_ignoring_ascii_case(entry.name.substr(dot + 1), "lnk")) {
      continue;
    }
    const auto shortcut = sources.read_shortcut(entry.path);
    if (!shortcut) continue;
    std::optional<std::string> working_dir;
    if (!shortcut->working_dir.empty()) working_dir = shortcut->working_dir;
    add_exe_candidate(sources, false, entry.name.substr(0, dot), shortcut->path, shortcut->arguments,
                      working_dir, out);
  }
}

std::string app_paths_title(platform::AppSources& sources, const platform::AppPathsEntry& entry) {
  if (auto described =
          sources.file_description(sources.expand_env(internal::trim_double_quotes(entry.raw_path)))) {
    if (!described->empty()) return *described;
  }
  std::string_view key = entry.key_name;
  while (key.ends_with(".exe")) key.remove_suffix(4);
  while (key.ends_with(".EXE")) key.remove_suffix(4);
  return std::string(key);
}

std::vector<AppCandidate> collect_candidates(platform::AppSources& sources) {
  std::vector<AppCandidate> candidates;
  for (const std::string& folder : sources.start_menu_folders())
    walk_start_menu(sources, folder, 0, candidates);
  for (const platform::AppPathsEntry& entry : sources.app_paths()) {
    add_exe_candidate(sources, true, app_paths_title(sources, entry), entry.raw_path, "", std::nullopt,
                      candidates);
  }
  for (const platform::AppsFolderItem& item : sources.apps_folder_items()) {
    if (!contains(item.parsing_name, "!") || contains(item.parsing_name, "\\")) continue;
    candidates.push_back(
        AppCandidate{item.display_name, std::nullopt, "", std::nullopt, item.parsing_name, false});
  }
  return candidates;
}

struct MergedApp {
  ResolvedApp app;
  bool from_app_paths = false;
};

}  // namespace

std::optional<std::string> path_file_stem(std::string_view path) {
  const std::string_view name = protocol::path_file_name(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool path_has_exe_extension(std::string_view path) {
  const std::string_view name = protocol::path_file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return same_ignoring_ascii_case(name.substr(dot + 1), "exe");
}

bool is_absolute_windows_path(std::string_view path) {
  const auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  // \\server\share\..., \\?\... and \\.\...: a prefix with its own root.
  return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

std::vector<std::string> launch_args(const std::vector<std::string>& base, std::string_view exe_path,
                                     const protocol::AppProfile* profile,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> args = base;
  if (profile != nullptr) args.insert(args.end(), profile->args.begin(), profile->args.end());
  args.insert(args.end(), extra.begin(), extra.end());
  const auto has = [&](std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  const std::string_view file = protocol::path_file_name(exe_path);
  const bool is_code = same_ignoring_ascii_case(file, "code") ||
                       (file.size() == 8 && same_ignoring_ascii_case(file.substr(0, 4), "code") &&
                        (file.substr(4) == ".exe" || file.substr(4) == ".EXE"));
  if (is_code && !has(kAccessibilityFlag)) args.emplace_back(kAccessibilityFlag);
  if (profile != nullptr) {
    for (const std::string& arg : profile->accessibility_args) {
      if (!arg.empty() && !has(arg)) args.push_back(arg);
    }
  }
  return args;
}

std::vector<ResolvedApp> build_installed_apps(platform::AppSources& sources) {
  std::vector<AppCandidate> candidates = collect_candidates(sources);
  std::stable_sort(candidates.begin(), candidates.end(), [](const AppCandidate& a, const AppCandidate& b) {
    if (a.from_app_paths != b.from_app_paths) return !a.from_app_paths;
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return text::to_lower(a.name) < text::to_lower(b.name);
  });

  std::map<std::string, MergedApp> merged;
  for (AppCandidate& candidate : candidates) {
    const std::string title(text::trim_white_space(candidate.name));
    if (title.empty()) continue;
    ResolvedApp app;
    app.title = title;
    if (!candidate.path) {
      if (!candidate.app_user_model_id) continue;
      app.kind = "packaged";
      app.target = *candidate.app_user_model_id;
      app.launch = PackagedLaunch{*candidate.app_user_model_id};
    } else {
      const std::string& path = *candidate.path;
      const auto stem = path_file_stem(path);
      app.aliases.push_back(stem ? protocol::app_slug(*stem) : std::string());
      std::vector<std::string> words;
      if (!text::trim_white_space(candidate.args).empty()) words = sources.split_arguments(candidate.args);
      std::vector<std::string> args = launch_args(words, path, nullptr, {});
      app.kind = "exe";
      app.target = join_words(path, args);
      app.launch = ExeLaunch{path, std::move(args), candidate.working_dir};
    }
    app.aliases.push_back(title);
    const std::string key = text::to_lower(app.target);
    if (auto found = merged.find(key); found != merged.end()) {
      auto& aliases = found->second.app.aliases;
      aliases.insert(aliases.end(), app.aliases.begin(), app.aliases.end());
      continue;
    }
    app.name = protocol::app_slug(title);
    if (app.name.empty()) continue;
    merged.emplace(key, MergedApp{std::move(app), candidate.from_app_paths});
  }

  std::vector<MergedApp> entries;
  entries.reserve(merged.size());
  for (auto& [key, entry] : merged) entries.push_back(std::move(entry));
  std::stable_sort(entries.begin(), entries.end(), [](const MergedApp& a, const MergedApp& b) {
    if (a.app.name != b.app.name) return a.app.name < b.app.name;
    if (a.from_app_paths != b.from_app_paths) return !a.from_app_paths;
    return a.app.target < b.app.target;
  });
  std::map<std::string, int> seen;
  std::vector<ResolvedApp> apps;
  apps.reserve(entries.size());
  for (MergedApp& entry : entries) {
    ResolvedApp& app = entry.app;
    const int count = ++seen[app.name];
    if (count >= 2) app.name += "-" + std::to_string(count);
    auto& aliases = app.aliases;
    aliases.erase(std::remove(aliases.begin(), aliases.end(), std::string()), aliases.end());
    std::sort(aliases.begin(), aliases.end());
    aliases.erase(std::unique(aliases.begin(), aliases.end()), aliases.end());
    apps.push_back(std::move(app));
  }
  std::stable_sort(apps.begin(), apps.end(), [](const ResolvedApp& a, const ResolvedApp& b) {
    const std::string left = text::to_lower(a.title);
    const std::string right = text::to_lower(b.title);
    if (left != right) return left < right;
    return a.name < b.name;
  });
  return apps;
}

std::vector<ResolvedApp> InstalledApps::list() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Whole seconds, as the list's age has always been counted.
  if (built_at_ && duration_cast<seconds>(clock_.monotonic_now() - *built_at_) <
                       duration_cast<seconds>(std::chrono::milliseconds(kAppListCacheMs))) {
    return apps_;
  }
  apps_ = build_installed_apps(sources_);
  built_at_ = clock_.monotonic_now();
  return apps_;
}

std::vector<protocol::App> apps_with_profiles(const std::vector<ResolvedApp>& installed,
                                              const AppProfiles& profiles) {
  std::vector<protocol::App> apps;
  apps.reserve(installed.size() + profiles.size());
  for (const ResolvedApp& app : installed) apps.push_back(app.app());
  for (const auto& [name, profile] : profiles) {
    const std::string slug = protocol::app_slug(name);
    if (slug.empty()) continue;
    const bool taken = std::any_of(apps.begin(), apps.end(), [&](const protocol::App& app) {
      return same_ignoring_ascii_case(app.name, slug);
    });
    if (taken) continue;
    apps.push_back(protocol::App{slug, name, {name, profile.app}, "profile", profile.app});
  }
  return apps;
}

}  // namespace tav::desktop::worker
