// TOML text of single keys and values in the forms the canonical text uses.
#pragma once

#include <string>
#include <string_view>

namespace tav::spec {

// The key unchanged when it is one or more ASCII letters, digits, "-" and "_"; otherwise the key
// as a basic string.
std::string toml_key(std::string_view key);

// A basic string: `\b \t \n \f \r \" \\` escaped with a letter, every other character below U+0020
// and U+007F to U+009F as `\uXXXX` (upper-case hexadecimal), everything else as it is.
std::string quote_basic_string(std::string_view text);

// A text with a line feed as a multi-line literal string ("'''", a line feed, the text, "'''")
// when that form can hold it: no "'''" inside, no final "'", and no characters but tab, line feed
// and those from U+0020 on outside U+007F to U+009F. Every other text as a basic string.
std::string toml_string(std::string_view text);

// The same forms appended to `out`, for writers that build one text from many keys and values.
void append_toml_key(std::string& out, std::string_view key);
void append_basic_string(std::string& out, std::string_view text);
void append_toml_string(std::string& out, std::string_view text);

// The shortest digits that read back as the same double, in plain notation (with at least one
// digit after the point) when the value is zero or 1e-4 <= |x| < 1e16, otherwise as "1e16",
// "1.5e-7", "-2.5e20".
std::string toml_float(double value);

}  // namespace tav::spec
