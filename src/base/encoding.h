// Base64 and hexadecimal text for bytes.
//
// Base64 is RFC 4648 section 4: the standard alphabet `A`-`Z` `a`-`z` `0`-`9` `+` `/`, padded with
// `=` to a multiple of four characters, no line breaks. The decoder accepts exactly the texts that
// the encoder writes, so a decoded text always encodes back to itself. White space is not skipped:
// callers that allow it remove it first, and positions in errors count the text as given.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tav {

// The padded standard base64 text of `bytes`.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes padded standard base64. Fails with "<fault> at <position>", the position a byte offset
// into `text`, the fault one of:
//   - "invalid length": the length is no multiple of four (position: the start of the incomplete
//     group);
//   - "invalid symbol": a character outside the alphabet, `-` and `_` included, or `=` anywhere
//     but at the end of the last group (position: that character);
//   - "invalid padding length": the last group holds fewer than two symbols before its `=`
//     (position: where the padding starts);
//   - "non-zero trailing bits": the last symbol before the padding carries bits that hold no data,
//     as in "QR==" for "QQ==" (position: that symbol).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// The value 0-15 of a hexadecimal digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// Decodes hexadecimal digits of either case, two per byte. Fails for an odd number of digits or
// any other character (no prefix, separators or white space).
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace tav
