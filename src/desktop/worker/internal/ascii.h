// ASCII case folding, as the worker compares names, paths and classes (other bytes exactly), and
// the quotes around a path.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "desktop/cleanup/keep_rules.h"

namespace tav::desktop::worker::internal {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

using desktop::cleanup::same_ignoring_ascii_case;

// The text without the double quotes at either end (all of them), as paths are written in
// shortcuts, App Paths values and profiles.
inline std::string_view trim_double_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace tav::desktop::worker::internal
