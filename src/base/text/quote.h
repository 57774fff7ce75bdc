// Quoted forms of texts, for messages and for JSON.
#pragma once

#include <string>
#include <string_view>

namespace tav::text {

// The quoted form used in messages: the text between double quotes with `\"`, `\\`, `\t`, `\r`,
// `\n` and `\0` escaped, and `\u{hex}` (lower-case hex) for characters that are not printable
// (controls, format characters, unassigned, private use, separators other than the space) and for
// grapheme-extending characters such as combining marks. The single quote is left as it is; invalid
// UTF-8 shows as U+FFFD. This matches Rust's `{:?}` of a string.
std::string quoted(std::string_view text);

// Exact-match overloads, so that an unqualified call with a std::string or a string literal never
// resolves to std::quoted through argument-dependent lookup.
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }

// The quoted form of a single character, as messages show one (Rust's `{:?}` of a char): between
// single quotes, with the escapes of `quoted`, except that a single quote is escaped (\') and a
// double quote is not. So a colon shows as ':' and a tab as '\t'.
std::string quoted_char(char32_t c);

// The text as a JSON string literal, as serde_json writes it: `"` and `\` escaped, `\n` `\r` `\t`
// `\b` `\f`, other characters below 0x20 as `\u00xx` (lower-case hex); DEL and non-ASCII characters
// as they are; invalid UTF-8 replaced by U+FFFD.
std::string json_quoted(std::string_view text);

// `json_quoted(text)` appended to `out`, without a copy of its own.
void append_json_quoted(std::string& out, std::string_view text);

}  // namespace tav::text
