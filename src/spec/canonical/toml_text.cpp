/*
 * Writes single keys, strings and doubles as TOML text. The append functions do the work in the
 * caller's buffer, and the string-returning ones call them on an empty string. Keys and strings
 * share one fallback, the basic string, which can hold what the bare and multi-line literal forms
 * cannot because it has escapes.
 */
#include "spec/canonical/toml_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/core.h>

#include "base/text/number.h"

namespace tav::spec {
namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale and no byte of a
// multi-byte UTF-8 character passes.
bool is_toml_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The second byte of the UTF-8 form of U+0080 to U+009F, whose first byte is 0xC2.
bool is_c1_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F; }

// A literal string has no escapes, so every byte must be able to stand as it is. A final quote is
// refused because it would run into the closing delimiter.
bool fits_multiline_literal(std::string_view text) {
  if (text.find("'''") != std::string_view::npos || text.ends_with('\'')) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte == '\t' || byte == '\n') continue;
    // This also refuses a carriage return, so "a\r\nb" goes out as a basic string with both bytes
    // escaped.
    if (byte < 0x20 || byte == 0x7F) return false;
    // The bytes C2 85 (U+0085) are refused here, while C2 A9 (U+00A9) passes.
    if (byte == 0xC2 && index + 1 < text.size() &&
        is_c1_continuation(static_cast<unsigned char>(text[index + 1]))) {
      return false;
    }
  }
  return true;
}

// A byte that may need an escape: a control character, a quote, a backslash, DEL, or 0xC2, which
// begins the UTF-8 form of the C1 controls (and of other characters, which stay as they are).
bool needs_escape_check(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F || byte == 0xC2;
}

}  // namespace

std::string toml_key(std::string_view key) {
  std::string out;
  append_toml_key(out, key);
  return out;
}

std::string quote_basic_string(std::string_view text) {
  std::string out;
  append_basic_string(out, text);
  return out;
}

std::string toml_string(std::string_view text) {
  std::string out;
  append_toml_string(out, text);
  return out;
}

void append_toml_key(std::string& out, std::string_view key) {
  // The empty key needs its own test, since all_of is true for an empty range and nothing would be
  // written.
  if (key.empty() || !std::all_of(key.begin(), key.end(), is_toml_bare_key_char)) {
    append_basic_string(out, key);
    return;
  }
  out += key;
}

void append_basic_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t index = 0;
  while (index < text.size()) {
    // Most texts are long runs that need no escape: those are copied whole.
    std::size_t run_end = index;
    while (run_end < text.size() && !needs_escape_check(static_cast<unsigned char>(text[run_end]))) ++run_end;
    out.append(text.data() + index, run_end - index);
    index = run_end;
    if (index == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[index]);
    switch (byte) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", byte);
        } else if (byte == 0xC2 && index + 1 < text.size() &&
                   is_c1_continuation(static_cast<unsigned char>(text[index + 1]))) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[index + 1]));
          ++index;
        } else {
          out.push_back(static_cast<char>(byte));
        }
        break;
    }
    ++index;
  }
  out.push_back('"');
}

void append_toml_string(std::string& out, std::string_view text) {
  if (text.find('\n') == std::string_view::npos || !fits_multiline_literal(text)) {
    append_basic_string(out, text);
    return;
  }
  // TOML drops a line feed right after the opening delimiter, so this one is not part of the value
  // and a text that begins with its own line feed keeps it.
  out += "'''\n";
  out += text;
  out += "'''";
}

std::string toml_float(double value) {
  const double magnitude = std::fabs(value);
  std::string out;
  // Zero is named separately because its magnitude lies below 1e-4 and would otherwise take the
  // scientific branch.
  if (value == 0 || (magnitude >= 1e-4 && magnitude < 1e16) || !std::isfinite(value)) {
    out = text::float_display(value);
  } else {
    // The shortest round-trip digits in scientific form ("1.5e-07"), rewritten without the
    // exponent's sign and padding.
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const std::size_t e = scientific.find('e');
    out.assign(scientific.substr(0, e));
    // atoi accepts the sign and the leading zeros: "+16" gives 16 and "-07" gives -7, so the
    // results end in "e16" and "e-7".
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    out += fmt::format("e{}", exponent);
  }
  const bool has_marker = out.find_first_of(".eE") != std::string::npos ||
                          out.find("inf") != std::string::npos || out.find("NaN") != std::string::npos;
  // Without a point or exponent the text would read back as a TOML integer, so "3" becomes "3.0".
  if (!has_marker) out += ".0";
  return out;
}

}  // namespace tav::spec
