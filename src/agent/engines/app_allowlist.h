// Which desktop apps a runner starts: `desktop_apps` names them (by the names of the worker's app
// list, or "*" for all) and `desktop_app_profiles` describes apps that need a particular start.
// These decide whether a test's app is admitted and under which name it starts, and which app
// names the desktop status reports. An app text resolves in the worker's list by
// `desktop::protocol::find_app`, the worker's own matching, so that what is admitted here is what the worker
// starts.
//
// Texts compare "ignoring case" by folding A to Z only; other bytes compare exactly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/protocol/app_profile.h"
#include "desktop/protocol/elements.h"

namespace tav::agent::engines {

using AppProfiles = std::map<std::string, desktop::protocol::AppProfile>;

// True when `desktop_apps` holds the entry "*" exactly.
bool desktop_apps_allow_all(const std::vector<std::string>& desktop_apps);

// The profile that `app` picks (`desktop::protocol::find_profile`): its key equals the trimmed text ignoring
// case, else its key's slug equals the text's; the first such key in ascending order. None for an
// empty text.
std::optional<std::pair<std::string, desktop::protocol::AppProfile>> find_app_profile(
    const AppProfiles& profiles, std::string_view app);

// The name under which the test's `app` starts, or the refusal for the run.
Result<std::string> admit_desktop_app(const std::vector<desktop::protocol::App>& apps,
                                      const std::vector<std::string>& desktop_apps,
                                      const AppProfiles& profiles, std::string_view app);

// The sorted, distinct app names that the runner admits.
std::vector<std::string> desktop_app_names(const std::vector<desktop::protocol::App>& apps,
                                           const std::vector<std::string>& desktop_apps,
                                           const AppProfiles& profiles);

}  // namespace tav::agent::engines
