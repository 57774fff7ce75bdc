// A text that came from the server (a drained reason, an artifact id, a monitor or test name) as a
// log line shows it: quoted, so that a line feed cannot forge a line of its own and an escape
// sequence never reaches a terminal, and cut after `kLoggedTextChars` characters with its full
// length noted, so that a huge text does not become a huge line at every check-in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav::agent::wire {

inline constexpr std::size_t kLoggedTextChars = 1000;

// `"text"`, or `"first 1000 characters…" (<n> bytes in all)` for a longer one.
std::string logged_text(std::string_view text);

}  // namespace tav::agent::wire
