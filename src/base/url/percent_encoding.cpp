/*
 * Percent-encodes URL components and decodes them again. A table built at compile time holds the
 * encode sets of each byte, so a lookup is one index and one mask whichever component is written.
 * The percent sign is in no set, so escapes already in the input pass through instead of being
 * encoded twice.
 */
#include "base/url/internal/percent_encoding.h"

#include <array>

namespace tav::url::internal {
namespace {

// The enumerator's value is its bit position and must stay below 8: the cast would cut off a
// higher bit, and that set would encode nothing.
constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<int>(set)); }

// For each byte, one bit per encode set that holds it.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  const auto add = [&table](std::string_view bytes, std::uint8_t sets) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] |= sets;
  };
  const std::uint8_t userinfo = bit(EncodeSet::Userinfo);
  // The masks build on each other: a byte added with this one is escaped in paths and in userinfo,
  // so "?" is escaped there but kept in a query.
  const std::uint8_t path = userinfo | bit(EncodeSet::Path);
  const std::uint8_t query = path | bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery);
  const std::uint8_t all = query | bit(EncodeSet::Fragment) | bit(EncodeSet::C0Control);
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x20 || byte > 0x7E) table[byte] = all;
  }
  add(" \"<>", query | bit(EncodeSet::Fragment));
  add("#", query);
  add("'", bit(EncodeSet::SpecialQuery));
  add("`", path | bit(EncodeSet::Fragment));
  add("?^{}", path);
  add("/:;=@[\\]|", userinfo);
  return table;
}

constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_in_encode_set(unsigned char byte, EncodeSet set) { return (kEncodeTable[byte] & bit(set)) != 0; }

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!is_in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (const char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t idx = 0; idx < bytes.size(); ++idx) {
    const int high = bytes[idx] == '%' && idx + 2 < bytes.size() ? hex_value(bytes[idx + 1]) : -1;
    const int low = high >= 0 ? hex_value(bytes[idx + 2]) : -1;
    if (low < 0) {
      // Only this one character is consumed, so "%%41" gives "%A".
      out.push_back(bytes[idx]);
      continue;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits, so a decoded "%" is not read again: "%2541" gives "%41", not "A".
    idx += 2;
  }
  return out;
}

}  // namespace tav::url::internal
