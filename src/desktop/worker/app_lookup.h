// Turning the free text by which a test names its app into an app of the installed list, or into a
// plan for starting it with a registered profile: `resolve_installed_app` (by `find_app`, which the
// runner's admission shares) and `resolve_app_to_start`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/protocol/names.h"
#include "desktop/worker/app_list.h"

namespace tav::desktop::worker {

// A copy of the installed app `name` names.
Result<ResolvedApp> resolve_installed_app(const std::vector<ResolvedApp>& installed, std::string_view name);

// The plan for starting `requested`: with a profile, its executable (an existing absolute .exe) or
// the installed app it names, with the profile's arguments, working folder, child processes and
// SAP GUI flag; without one, the installed app, with `extra` arguments for an executable.
Result<ResolvedApp> resolve_app_to_start(platform::AppSources& sources,
                                         const std::vector<ResolvedApp>& installed,
                                         std::string_view requested, const protocol::AppProfile* profile,
                                         const std::vector<std::string>& extra);

}  // namespace tav::desktop::worker
