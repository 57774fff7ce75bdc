/*
 * Decodes, checks, repairs, clips and encodes UTF-8. Everything that reads text steps through it
 * with `decode_char`, which takes at least one byte per call, so those loops end even on invalid
 * input. Since they share that one decoder, counting, clipping and replacing agree on where a
 * character or an invalid subsequence ends.
 */
#include "base/text/utf8.h"

namespace tav::text {

DecodedChar decode_char(std::string_view bytes, std::size_t position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) return {lead, 1, true};

  // The sequence length and the range allowed for the second byte, which rules out overlong
  // forms, surrogates and values above U+10FFFF (Unicode's table of well-formed sequences).
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a lower second byte would be
    // overlong.
    if (lead == 0xE0) second_low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is U+10FFFF,
    // the last one allowed.
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence, so each is consumed
    // alone.
    return {kReplacementChar, 1, false};
  }

  for (std::size_t offset = 1; offset < length; ++offset) {
    const std::size_t index = position + offset;
    if (index >= bytes.size()) return {kReplacementChar, offset, false};
    const unsigned char next = byte_at(index);
    const unsigned char low = offset == 1 ? second_low : 0x80;
    const unsigned char high = offset == 1 ? second_high : 0xBF;
    // The offending byte is not consumed, as it may start a character: E2 82 41 gives one invalid
    // step of two bytes, then "A".
    if (next < low || next > high) return {kReplacementChar, offset, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t position = 0; position < bytes.size();) {
    const auto decoded = decode_char(bytes, position);
    if (!decoded.valid) return false;
    position += decoded.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t position = 0; position < bytes.size();) {
    const auto decoded = decode_char(bytes, position);
    if (decoded.valid) {
      out.append(bytes.substr(position, decoded.length));
    } else {
      append_utf8(out, kReplacementChar);
    }
    position += decoded.length;
  }
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each step takes at least one byte, so the byte count bounds the number of characters.
  out.reserve(bytes.size());
  for (std::size_t position = 0; position < bytes.size();) {
    const auto decoded = decode_char(bytes, position);
    out.push_back(decoded.value);
    position += decoded.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the branches below see only scalar values, and U+FFFD
  // takes the three-byte one.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t count_chars(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < bytes.size(); ++count) {
    position += decode_char(bytes, position).length;
  }
  return count;
}

std::string_view clip_chars(std::string_view bytes, std::size_t max_chars) {
  std::size_t position = 0;
  for (std::size_t count = 0; count < max_chars && position < bytes.size(); ++count) {
    position += decode_char(bytes, position).length;
  }
  return bytes.substr(0, position);
}

std::string_view clip_bytes(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() <= max_bytes) return bytes;
  std::size_t end = 0;
  while (end < bytes.size()) {
    const std::size_t next = end + decode_char(bytes, end).length;
    // Stops before the character that would cross the limit: "a" followed by a three-byte
    // character, clipped to 3 bytes, gives just "a". The result is empty when even the first
    // character is too long.
    if (next > max_bytes) break;
    end = next;
  }
  return bytes.substr(0, end);
}

}  // namespace tav::text
