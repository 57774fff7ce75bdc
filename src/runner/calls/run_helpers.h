// Small rules of the step loop and its neighbours: the file-name form of a name, the page a browser
// run continues on when its current one closes, the key that types a character, and whether a kept
// browser can still be used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cdp/connection.h"
#include "runner/input/keys.h"
#include "runner/page/page.h"
#include "runner/page/run_pages.h"

namespace tav::runner {

// ASCII letters lower-cased and digits kept, every other run of characters one "-", no "-" at
// either end, at most 48 characters; "step" when nothing is left.
std::string name_slug(std::string_view text);

// The page that the run continues on after the page at `index` closed: its opener when open, else
// page 0 when open, else the last open page; none when every page is closed.
std::optional<std::uint64_t> fallback_page_index(const RunPageList& pages, std::uint64_t index);

// Whether `page` is closed (an atomic read of its closed flag).
bool page_is_closed(const Page& page);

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
