#include "base/text/quote.h"

#include <fmt/core.h>

#include <cstdint>

#include "base/text/char_class.h"
#include "base/text/utf8.h"

namespace tav::text {
namespace {

void append_quoted_char(std::string& out, char32_t c) {
  switch (c) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  // Printable ASCII needs no property look-up.
  if (c >= 0x20 && c < 0x7F) {
    out.push_back(static_cast<char>(c));
    return;
  }
  if (is_grapheme_extend(c) || !is_printable(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t position = 0; position < text.size();) {
    const auto decoded = decode_char(text, position);
    append_quoted_char(out, decoded.value);
    position += decoded.length;
  }
  out.push_back('"');
  return out;
}

void append_json_quoted(std::string& out, std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t position = 0;
  std::size_t run_start = 0;  // the bytes from here to `position` go out as they are
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++position;
      continue;
    }
    if (byte >= 0x80) {
      const DecodedChar decoded = decode_char(text, position);
      if (decoded.valid) {
        // The character stays in the run: JSON needs no escape beyond ASCII, not even for U+2028.
        position += decoded.length;
        continue;
      }
      // The run before the bad bytes goes out first; moving run_start past them keeps them from
      // being copied later.
      out.append(text.data() + run_start, position - run_start);
      append_utf8(out, kReplacementChar);
      position += decoded.length;
      run_start = position;
      continue;
    }
    // Flushing and stepping past the byte come before the switch, because its `continue` goes
    // straight back to the outer loop.
    out.append(text.data() + run_start, position - run_start);
    ++position;
    run_start = position;
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    const char escape[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    out.append(escape, sizeof escape);
  }
  out.append(text.data() + run_start, position - run_start);
  out.push_back('"');
}

std::string json_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_quoted(out, text);
  return out;
}

std::string quoted_char(char32_t c) {
  // Both quotes need their own case: the double-quoted form below would leave ' bare and put a
  // needless backslash before ".
  if (c == U'\'') return "'\\''";
  if (c == U'"') return "'\"'";
  std::string utf8;
  append_utf8(utf8, c);
  const std::string inner = text::quoted(utf8);  // the escapes of a text, between double quotes
  return "'" + inner.substr(1, inner.size() - 2) + "'";
}

}  // namespace tav::text
