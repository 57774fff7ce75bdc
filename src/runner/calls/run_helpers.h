// Small rules of the step loop and its neighbours: the key that types a character, and whether a
// kept browser can still be used. (The page a run continues on when its current one closes is the
// page layer's `fallback_page_index`.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/cdp/connection.h"
#include "runner/input/keys.h"

namespace tav::runner::calls {

// The key that types `c` ("Tab", "Enter" for line feed and carriage return, "Space", else the key
// table's printable key); none when no key types it (the caller inserts the text instead).
std::optional<input::KeyDefinition> key_for_char(char32_t c);

// Whether a browser kept between runs can still be used: its DevTools connection is open.
bool browser_alive(const cdp::CdpConnection& connection);

}  // namespace tav::runner::calls
