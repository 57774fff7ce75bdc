// Names on the desktop side: the slug that turns a display name or file name into an app name, and
// the matching by which an app of the installed list answers to the name that a request or test
// gives. The worker and the runner match by the same `find_app`, so the runner admits an app text
// only when the worker will start the same app for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/protocol/app_profile.h"
#include "desktop/protocol/elements.h"

namespace tav::desktop::protocol {

// The text lower-cased character by character (full Unicode mapping), letters and digits kept
// (non-ASCII ones too), every run of other characters turned into one "-", no "-" at either end:
// "Microsoft Edge" gives "microsoft-edge", "Notepad++" gives "notepad", "!!!" gives "". Invalid
// UTF-8 counts as U+FFFD, which is neither.
std::string app_slug(std::string_view text);

// For a name ending in ".exe" in any ASCII case and longer than that ending, the slug of the name
// without it ("Notepad++.EXE" gives "notepad"); none otherwise.
std::optional<std::string> exe_slug(std::string_view name);

// Whether `app` answers to `name` (already trimmed): its title or one of its aliases equals the name
// when ASCII letter case is ignored (other bytes compare exactly), or one of its aliases equals
// `exe_slug` exactly.
bool app_matches_name(const App& app, std::string_view name, const std::optional<std::string>& exe_slug);

// The app `query` (trimmed) names: the first whose name equals it ignoring ASCII case; else the one
// that `app_matches_name` admits. Fails with "no app <q> on this runner (tavolin-agent desktop apps
// lists them)" or "<q> names several apps: <names>", q being the trimmed query.
Result<App> find_app(const std::vector<App>& apps, std::string_view query);

// The registered profile that an app text chooses: the text trimmed; the first profile (in name
// order) whose name equals it ignoring ASCII case, else the first whose name has the same non-empty
// slug; none for an empty text. Used wherever an app text picks its profile.
std::optional<std::pair<std::string, AppProfile>> find_profile(
    const std::map<std::string, AppProfile>& profiles, std::string_view app);

// The last part of a Windows or POSIX path (after its last "\\" or "/"); the whole text without one.
std::string_view path_file_name(std::string_view path);

}  // namespace tav::desktop::protocol
