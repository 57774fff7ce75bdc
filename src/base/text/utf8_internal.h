// Step-by-step UTF-8 decoding shared by the text kit's modules.
#pragma once

#include <cstddef>
#include <string_view>

namespace tav::text::internal {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of decoding: a scalar value and the bytes it took, or (valid false) a maximal invalid
// subsequence of `length` bytes (at least one) that stands for U+FFFD.
struct DecodedChar {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes the character that starts at `bytes[position]` (position below bytes.size()). Invalid
// input is split the way Rust's `from_utf8_lossy` splits it: a lead byte followed by the longest
// run of continuation bytes that could still begin a well-formed sequence.
DecodedChar decode_char(std::string_view bytes, std::size_t position);

}  // namespace tav::text::internal
