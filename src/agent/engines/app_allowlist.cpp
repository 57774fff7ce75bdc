#include "agent/engines/app_allowlist.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "desktop/protocol/names.h"

namespace tav::agent::engines {
namespace {

char allowlist_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool allowlist_same(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](char a, char b) { return allowlist_fold(a) == allowlist_fold(b); });
}

// Two texts name the same app when both resolve to apps of equal names.
bool names_same_app(const std::vector<desktop::protocol::App>& apps, std::string_view left,
                    std::string_view right) {
  auto first = desktop::protocol::find_app(apps, left);
  if (!first) return false;
  auto second = desktop::protocol::find_app(apps, right);
  return second && first.value().name == second.value().name;
}

bool entry_admits_profile(const std::vector<desktop::protocol::App>& apps, std::string_view entry,
                          std::string_view key, const desktop::protocol::AppProfile& profile) {
  return entry == "*" || allowlist_same(entry, key) || allowlist_same(entry, profile.app) ||
         names_same_app(apps, entry, profile.app);
}

}  // namespace

bool desktop_apps_allow_all(const std::vector<std::string>& desktop_apps) {
  return std::find(desktop_apps.begin(), desktop_apps.end(), "*") != desktop_apps.end();
}

std::optional<std::pair<std::string, desktop::protocol::AppProfile>> find_app_profile(
    const AppProfiles& profiles, std::string_view app) {
  // The worker picks the profile of `start_app` by the same rule.
  return desktop::protocol::find_profile(profiles, app);
}

Result<std::string> admit_desktop_app(const std::vector<desktop::protocol::App>& apps,
                                      const std::vector<std::string>& desktop_apps,
                                      const AppProfiles& profiles, std::string_view app) {
  if (auto profile = find_app_profile(profiles, app)) {
    const auto& [key, record] = *profile;
    const bool admitted =
        desktop_apps.empty() ||
        std::any_of(desktop_apps.begin(), desktop_apps.end(),
                    [&](const std::string& entry) { return entry_admits_profile(apps, entry, key, record); });
    if (admitted) return key;
    return make_error("desktop_apps of this runner does not list {} (profile {})", app, key);
  }
  TAV_TRY(const desktop::protocol::App resolved, desktop::protocol::find_app(apps, app));
  for (const auto& entry : desktop_apps) {
    if (entry == "*") return resolved.name;
    auto named = desktop::protocol::find_app(apps, entry);
    if (named && named.value().name == resolved.name) return resolved.name;
  }
  if (!allowlist_same(text::trim_white_space(app), resolved.name)) {
    return make_error("desktop_apps of this runner does not list {} (the app {})", app, resolved.name);
  }
  return make_error("desktop_apps of this runner does not list {}", app);
}

std::vector<std::string> desktop_app_names(const std::vector<desktop::protocol::App>& apps,
                                           const std::vector<std::string>& desktop_apps,
                                           const AppProfiles& profiles) {
  std::vector<std::string> names;
  for (const auto& entry : desktop_apps) {
    auto found = desktop::protocol::find_app(apps, entry);
    if (!found) continue;
    names.push_back(found.value().name);
    names.push_back(found.value().title);
    names.insert(names.end(), found.value().aliases.begin(), found.value().aliases.end());
  }
  for (const auto& [key, profile] : profiles) {
    const bool admitted =
        desktop_apps.empty() ||
        std::any_of(desktop_apps.begin(), desktop_apps.end(), [&](const std::string& entry) {
          return entry_admits_profile(apps, entry, key, profile);
        });
    if (admitted) names.push_back(key);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace tav::agent::engines
