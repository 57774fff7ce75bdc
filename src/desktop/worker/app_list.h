// The apps a desktop test may name: the worker's list of installed apps (Start Menu shortcuts, the
// App Paths key, packaged apps), each with a unique name, a title, aliases and how it starts; the
// answer to `apps` with the registered profiles added; and the arguments an executable starts with.
//
// Installers, uninstallers and repair tools are left out; entries that start the same target merge.
// The list is built through `platform::AppSources` and kept for 60 seconds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time/clock.h"
#include "desktop/protocol/app_profile.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/names.h"
#include "platform/app_sources.h"
#include "platform/worker_desktop.h"

namespace tav::desktop::worker {

struct ExeLaunch {
  std::string path;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
  friend bool operator==(const ExeLaunch&, const ExeLaunch&) = default;
};

struct PackagedLaunch {
  std::string app_user_model_id;
  friend bool operator==(const PackagedLaunch&, const PackagedLaunch&) = default;
};

using AppLaunch = std::variant<ExeLaunch, PackagedLaunch>;

// An app the worker can start: its `App` record, the processes that count as its own and how it
// starts. The open app of the worker is one of these.
struct ResolvedApp {
  std::string name;
  std::string title;
  std::vector<std::string> aliases;
  std::string kind;  // "exe" or "packaged"
  std::string target;
  std::vector<std::string> child_processes;
  AppLaunch launch;
  bool sap_scripting = false;

  protocol::App app() const { return protocol::App{name, title, aliases, kind, target}; }
  friend bool operator==(const ResolvedApp&, const ResolvedApp&) = default;
};

using AppProfiles = std::map<std::string, protocol::AppProfile>;

// How long a built list is handed out again.
inline constexpr std::int64_t kAppListCacheMs = 60'000;
// Start Menu folders deeper than this below a known folder are not searched.
inline constexpr int kStartMenuDepth = 7;

// Builds the list afresh.
std::vector<ResolvedApp> build_installed_apps(platform::AppSources& sources);

// The list, built at most once a minute of `clock`; every caller gets a copy. Owned by the worker's
// request loop, the only thread that asks for it.
class InstalledApps {
 public:
  InstalledApps(platform::AppSources& sources, const time::Clock& clock) : sources_(sources), clock_(clock) {}
  std::vector<ResolvedApp> list();

 private:
  platform::AppSources& sources_;
  const time::Clock& clock_;
  std::optional<time::MonotonicInstant> built_at_;
  std::vector<ResolvedApp> apps_;
};

// The answer to `apps`: the installed apps, then one "profile" entry for each registered profile
// whose name's slug no app has yet.
std::vector<protocol::App> apps_with_profiles(const std::vector<ResolvedApp>& installed,
                                              const AppProfiles& profiles);

// The arguments an executable starts with: `base`, the profile's arguments, `extra`; then
// "--force-renderer-accessibility" for Visual Studio Code and the profile's accessibility
// arguments, each only when not there yet.
std::vector<std::string> launch_args(const std::vector<std::string>& base, std::string_view exe_path,
                                     const protocol::AppProfile* profile,
                                     const std::vector<std::string>& extra);

// Windows path pieces (the file name itself is `path_file_name` of the protocol's names): the file
// name without its last extension (none for an empty name); whether a path has a drive, UNC or device prefix
// and a root.
std::optional<std::string> path_file_stem(std::string_view path);
bool path_has_exe_extension(std::string_view path);
bool is_absolute_windows_path(std::string_view path);

}  // namespace tav::desktop::worker
