#include "platform/wide_text.h"

#include "base/text/utf8.h"

namespace tav::platform {

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t index = 0; index < units.size(); ++index) {
    const char16_t unit = units[index];
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < units.size() && units[index + 1] >= 0xDC00 &&
        units[index + 1] <= 0xDFFF) {
      const char32_t value = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                             (static_cast<char32_t>(units[index + 1]) - 0xDC00);
      text::append_utf8(out, value);
      ++index;
      continue;
    }
    // A lone surrogate is appended as U+FFFD by append_utf8.
    text::append_utf8(out, unit);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (const char32_t c : text::decode_utf8(bytes)) {
    if (c >= 0x10000) {
      const char32_t value = c - 0x10000;
      out += static_cast<char16_t>(0xD800 + (value >> 10));
      out += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace tav::platform
