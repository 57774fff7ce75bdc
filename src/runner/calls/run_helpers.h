// Small rules of the step loop and its neighbours: the file-name form of a name, the key that types
// a character, and whether a kept browser can still be used. (The page a run continues on when its
// current one closes is the page layer's `fallback_page_index`.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cdp/connection.h"
#include "runner/input/keys.h"

namespace tav::runner {

// ASCII letters lower-cased and digits kept, every other run of characters one "-", no "-" at
// either end, at most 48 characters; "step" when nothing is left.
std::string name_slug(std::string_view text);

// One key press as key input sends it.
struct KeyStroke {
  std::string key;
  std::string code;
  std::string text;
  std::uint32_t key_code = 0;
  std::uint32_t modifiers = 0;  // 8: Shift
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

// The key that types `c` ("Tab", "Enter" for line feed and carriage return, "Space", else the key
// table's printable key); none when no key types it (the caller inserts the text instead).
std::optional<KeyStroke> key_for_char(char32_t c);

// Whether a browser kept between runs can still be used: its DevTools connection is open.
bool browser_alive(const CdpConnection& connection);

}  // namespace tav::runner
