#include "spec/canonical/toml_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/core.h>

#include "base/text/number.h"

namespace tav::spec {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The second byte of the UTF-8 form of U+0080 to U+009F, whose first byte is 0xC2.
bool is_c1_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0x9F; }

bool fits_multiline_literal(std::string_view text) {
  if (text.find("'''") != std::string_view::npos || text.ends_with('\'')) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte == '\t' || byte == '\n') continue;
    if (byte < 0x20 || byte == 0x7F) return false;
    if (byte == 0xC2 && index + 1 < text.size() &&
        is_c1_continuation(static_cast<unsigned char>(text[index + 1]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string toml_key(std::string_view key) {
  if (key.empty()) return quote_basic_string(key);
  for (const char c : key) {
    if (!is_bare_key_char(c)) return quote_basic_string(key);
  }
  return std::string(key);
}

std::string quote_basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    switch (byte) {
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{:04X}", byte);
    } else if (byte == 0xC2 && index + 1 < text.size() &&
               is_c1_continuation(static_cast<unsigned char>(text[index + 1]))) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[index + 1]));
      ++index;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back('"');
  return out;
}

std::string toml_string(std::string_view text) {
  if (text.find('\n') == std::string_view::npos || !fits_multiline_literal(text))
    return quote_basic_string(text);
  std::string out = "'''\n";
  out += text;
  out += "'''";
  return out;
}

std::string toml_float(double value) {
  const double magnitude = std::fabs(value);
  std::string out;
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
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    out += fmt::format("e{}", exponent);
  }
  const bool has_marker = out.find_first_of(".eE") != std::string::npos ||
                          out.find("inf") != std::string::npos || out.find("NaN") != std::string::npos;
  if (!has_marker) out += ".0";
  return out;
}

}  // namespace tav::spec
