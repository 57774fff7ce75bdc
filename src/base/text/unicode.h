// Unicode white space and case mapping (the character tables are in char_class.h).
#pragma once

#include <string>
#include <string_view>

namespace tav::text {

// True for characters with the Unicode White_Space property (what Rust's `char::is_whitespace` and
// `str::trim` use).
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. Invalid UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view text);

// The words of `text` (split at White_Space characters) joined by single spaces: leading, trailing
// and repeated white space disappears. Invalid UTF-8 is kept as it is.
std::string normalize_whitespace(std::string_view text);

// Full lower-casing in the root locale (special casings such as U+0130 and final sigma included),
// as Rust's `str::to_lowercase` does it. Invalid UTF-8 comes out as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace tav::text
