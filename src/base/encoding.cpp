/*
 * Converts bytes to base64 or hexadecimal text and back. Base64 works on 24-bit groups, three
 * bytes against four symbols of six bits, with the last group handled apart when it is short. The
 * decoders check as they go and return an error at the first fault, so a partly filled output
 * never reaches the caller.
 */
#include "base/encoding.h"

#include <array>

namespace tav {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::uint8_t kNoSymbol = 0xff;

// Inverts the alphabet at compile time: 'A' gives 0 and '/' gives 63. Every other character, '='
// included, keeps `kNoSymbol`, which no six-bit value can equal.
constexpr std::array<std::uint8_t, 256> make_base64_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNoSymbol);
  for (std::size_t idx = 0; idx < kBase64Alphabet.size(); ++idx) {
    values[static_cast<unsigned char>(kBase64Alphabet[idx])] = static_cast<std::uint8_t>(idx);
  }
  return values;
}
constexpr std::array<std::uint8_t, 256> kBase64Values = make_base64_values();

Error base64_fault(std::string_view fault, std::size_t position) {
  return make_error("{} at {}", fault, position);
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t idx = 0;
  for (; idx + 3 <= bytes.size(); idx += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[idx]} << 16) | (std::uint32_t{bytes[idx + 1]} << 8) |
                                std::uint32_t{bytes[idx + 2]};
    out += kBase64Alphabet[(group >> 18) & 0x3f];
    out += kBase64Alphabet[(group >> 12) & 0x3f];
    out += kBase64Alphabet[(group >> 6) & 0x3f];
    out += kBase64Alphabet[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - idx;
  if (rest == 0) return out;
  // The one or two bytes left over sit at the top of the group, so the missing low bits are zero:
  // the single byte 0x41 gives "QQ==".
  std::uint32_t group = std::uint32_t{bytes[idx]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[idx + 1]} << 8;
  out += kBase64Alphabet[(group >> 18) & 0x3f];
  out += kBase64Alphabet[(group >> 12) & 0x3f];
  out += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3f] : '=';
  out += '=';
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // The position is the length rounded down to whole groups: 4 for a text of 6 characters.
  if (text.size() % 4 != 0) return base64_fault("invalid length", text.size() - text.size() % 4);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t start = 0; start < text.size(); start += 4) {
    const std::string_view group = text.substr(start, 4);
    // Padding belongs to the last group only: a padded group in the middle would make a second,
    // non-canonical spelling of the same bytes.
    std::size_t symbols = 4;
    if (start + 4 == text.size()) {
      while (symbols > 0 && group[symbols - 1] == '=') --symbols;
      // A lone symbol has six bits, too few for a byte, so "A===" fails at 1 and "====" at 0.
      if (symbols < 2) return base64_fault("invalid padding length", start + symbols);
    }
    std::uint32_t bits = 0;
    std::uint8_t last_value = 0;
    for (std::size_t idx = 0; idx < symbols; ++idx) {
      last_value = kBase64Values[static_cast<unsigned char>(group[idx])];
      // Padding outside the last group, or before another symbol as in "QQ=A", also ends here,
      // because '=' has no value in the table.
      if (last_value == kNoSymbol) return base64_fault("invalid symbol", start + idx);
      bits = (bits << 6) | last_value;
    }
    // Two symbols carry one byte and four spare bits, three carry two bytes and two spare bits.
    const std::uint8_t spare_mask = symbols == 2 ? 0x0f : symbols == 3 ? 0x03 : 0x00;
    // In "QR==" the 'R' is 17, and 17 & 0x0f leaves 1, so the text is refused at position 1.
    if ((last_value & spare_mask) != 0) return base64_fault("non-zero trailing bits", start + symbols - 1);
    // Moves a short group to where a full one has its bits: two symbols give 12 bits, shifted by
    // 12, which puts the first byte at bits 16 to 23.
    bits <<= 6 * (4 - symbols);
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (symbols == 4) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0f];
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return make_error("invalid hex text: expected an even number of digits, found {}", text.size());
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t idx = 0; idx < text.size(); idx += 2) {
    const int high = hex_digit_value(text[idx]);
    const int low = hex_digit_value(text[idx + 1]);
    if (high < 0 || low < 0) {
      // When both digits of a pair are wrong, the first is reported.
      return make_error("invalid hex text: expected a hexadecimal digit at {}", high < 0 ? idx : idx + 1);
    }
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  return out;
}

}  // namespace tav
