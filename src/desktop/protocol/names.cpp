/*
 * Resolves the names that people write to installed apps and registered profiles. Both lookups
 * trim the text and try a plain comparison that ignores ASCII case before any looser match, so an
 * exact name wins over a slug or alias. `find_app` reports several loose matches as an error,
 * whereas `find_profile` takes the first in map order.
 */
#include "desktop/protocol/names.h"

#include <algorithm>

#include "base/text/char_class.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::desktop::protocol {
namespace {

constexpr std::string_view kExeEnding = ".exe";

// Bytes outside A to Z pass through, so the bytes of multi-byte UTF-8 characters are never
// altered.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  // The four-iterator form also compares lengths, so a mere prefix is unequal and nothing is read
  // past the shorter text.
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

}  // namespace

std::string app_slug(std::string_view text) {
  std::string slug;
  for (const char32_t c : text::decode_utf8(text)) {
    std::string one;
    text::append_utf8(one, c);
    // Each character on its own, so no context of its neighbours changes its lower-case form.
    for (const char32_t lower : text::decode_utf8(text::to_lower(one))) {
      if (text::is_alphanumeric(lower)) {
        text::append_utf8(slug, lower);
      } else if (!slug.empty() && slug.back() != '-') {
        // A "-" is added only after a kept character, so "++a++b" gives "a-b" with none in front;
        // one at the end is removed after the loop.
        slug.push_back('-');
      }
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::optional<std::string> exe_slug(std::string_view name) {
  // Also keeps the subtraction below from wrapping for short names; ".exe" alone gives none.
  if (name.size() <= kExeEnding.size()) return std::nullopt;
  const std::string_view ending = name.substr(name.size() - kExeEnding.size());
  if (!equals_ignoring_ascii_case(ending, kExeEnding)) return std::nullopt;
  return app_slug(name.substr(0, name.size() - kExeEnding.size()));
}

bool app_matches_name(const App& app, std::string_view name, const std::optional<std::string>& exe_slug) {
  if (equals_ignoring_ascii_case(app.title, name)) return true;
  for (const std::string& alias : app.aliases) {
    if (equals_ignoring_ascii_case(alias, name)) return true;
    if (exe_slug && alias == *exe_slug) return true;
  }
  return false;
}

Result<App> find_app(const std::vector<App>& apps, std::string_view query) {
  const std::string_view q = text::trim_white_space(query);
  for (const App& app : apps) {
    if (equals_ignoring_ascii_case(app.name, q)) return app;
  }
  const std::optional<std::string> slug = exe_slug(q);
  // The pointers refer into `apps`, which stays unchanged here; the match is returned as a copy.
  // An app enters once, even if its title and an alias both match.
  std::vector<const App*> candidates;
  for (const App& app : apps) {
    if (app_matches_name(app, q, slug)) candidates.push_back(&app);
  }
  if (candidates.empty())
    return make_error("no app {} on this runner (tavolin-agent desktop apps lists them)", q);
  if (candidates.size() == 1) return *candidates.front();
  std::string names;
  for (const App* app : candidates) {
    if (!names.empty()) names += ", ";
    names += app->name;
  }
  return make_error("{} names several apps: {}", q, names);
}

std::optional<std::pair<std::string, AppProfile>> find_profile(
    const std::map<std::string, AppProfile>& profiles, std::string_view app) {
  const std::string_view wanted = text::trim_white_space(app);
  if (wanted.empty()) return std::nullopt;
  for (const auto& [name, profile] : profiles) {
    if (equals_ignoring_ascii_case(name, wanted)) return std::pair{name, profile};
  }
  const std::string slug = app_slug(wanted);
  // Without this, a text such as "!!!" would match any profile whose name also has an empty slug.
  if (slug.empty()) return std::nullopt;
  for (const auto& [name, profile] : profiles) {
    if (app_slug(name) == slug) return std::pair{name, profile};
  }
  return std::nullopt;
}

std::string_view path_file_name(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  // The result is a view into `path` and lives no longer than its text; a path ending in a
  // separator gives an empty name.
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace tav::desktop::protocol
