#include "spec/objects/environment_pattern.h"

#include <algorithm>
#include <string>

namespace tav::spec {

bool name_pattern_matches(std::string_view pattern, std::string_view name) {
  const std::size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return pattern == name;
  const std::size_t last_star = pattern.rfind('*');
  const std::string_view prefix = pattern.substr(0, first_star);
  const std::string_view suffix = pattern.substr(last_star + 1);
  if (name.size() < prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;

  // The middle pieces are looked for only between the prefix and the suffix, so that none of them
  // borrows characters that the two ends already matched.
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // The pattern between its first and last star ("" when it has one star).
  std::string_view middle = first_star == last_star
                                ? std::string_view()
                                : pattern.substr(first_star + 1, last_star - first_star - 1);
  while (!middle.empty()) {
    const std::size_t star = middle.find('*');
    const std::string_view piece = middle.substr(0, star);
    middle = star == std::string_view::npos ? std::string_view() : middle.substr(star + 1);
    if (piece.empty()) continue;
    const std::size_t found = rest.find(piece);
    if (found == std::string_view::npos) return false;
    rest.remove_prefix(found + piece.size());
  }
  return true;
}

bool test_allows_environment(const Test& test, std::string_view environment) {
  if (test.environments.empty()) return true;
  return std::ranges::any_of(test.environments, [environment](const std::string& pattern) {
    return name_pattern_matches(pattern, environment);
  });
}

}  // namespace tav::spec
