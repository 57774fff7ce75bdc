/*
 * Breaks a chord into lower-cased parts, takes the last as the key, and decides from it and the
 * remaining modifiers whether the shell would get it. The message builder only wraps that decision
 * and quotes the chord in its original spelling.
 */
#include "desktop/keys/shell_chord.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/unicode.h"

namespace tav::desktop::keys {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

bool is_one_of(std::string_view part, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), part) != names.end();
}

bool is_windows_key(std::string_view part) { return is_one_of(part, {"win", "os", "meta", "super"}); }

bool goes_to_shell(std::string_view chord) {
  std::vector<std::string> parts;
  // A lone plus is handled before the split, which would take it for a separator and lose the key.
  if (text::trim_white_space(chord) == "+") {
    parts.emplace_back("+");
  } else {
    // With empty pieces kept, "alt+tab+" ends in an empty key and passes; without them its key
    // would be "tab" and it would be refused.
    for (const std::string_view part : text::split_trimmed(chord, '+', text::EmptyPieces::Keep)) {
      parts.push_back(ascii_lower(part));
    }
  }
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return is_windows_key(part); })) {
    return true;
  }
  // The key leaves the list before the lookups, so "esc+alt" has the key "alt" and is not refused.
  const std::string key = std::move(parts.back());
  parts.pop_back();
  const bool control = chord_has_key(parts, "control");
  const bool alt = chord_has_key(parts, "alt");
  if (is_one_of(key, {"esc", "escape"})) return control || alt;
  if (key == "tab") return alt;
  if (is_one_of(key, {"del", "delete"})) return control && alt;
  return false;
}

}  // namespace

bool chord_has_key(const std::vector<std::string>& modifiers, std::string_view key) {
  return std::any_of(modifiers.begin(), modifiers.end(), [key](const std::string& part) {
    if (part == key) return true;
    // The aliases work one way: asking for "ctrl" does not find "control".
    return key == "control" && (part == "ctrl" || part == "controlormeta");
  });
}

std::optional<std::string> shell_chord_message(std::string_view chord) {
  if (!goes_to_shell(chord)) return std::nullopt;
  return fmt::format("{} goes to the Windows shell, not the app", text::quoted(chord));
}

}  // namespace tav::desktop::keys
