// Small texts of the page layer: the seconds of wait messages and the characters a download's file
// name may keep.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tav::runner::page {

// Seconds with exactly one decimal and "s": 2.5 s gives "2.5s", 10 s "10.0s".
std::string seconds_text(std::chrono::nanoseconds elapsed);

// `text` with control characters (U+0000–U+001F, U+007F–U+009F) and the nine characters a Windows
// file name cannot hold (/ \ : * ? " < > |) turned into "_"; every other character, non-ASCII ones
// too, unchanged. Invalid UTF-8 is first made valid.
std::string file_name_chars(std::string_view text);

}  // namespace tav::runner::page
