// UTF-8 checks, lossy decoding and clipping at character boundaries.
//
// Texts from outside (files, pipes, the server) may hold invalid UTF-8. Lossy forms replace each
// maximal invalid subsequence with U+FFFD, the same way Rust's `String::from_utf8_lossy` does, so
// that counts and messages agree with the server's view of the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav::text {

// U+FFFD, which stands for each invalid subsequence in lossy forms.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of decoding: a scalar value and the bytes it took, or (valid false) a maximal invalid
// subsequence of `length` bytes (at least one) that stands for U+FFFD.
struct DecodedChar {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes the character that starts at `bytes[position]` (position must be below bytes.size()).
// Invalid input is split the way Rust's `from_utf8_lossy` splits it: a lead byte followed by the
// longest run of continuation bytes that could still begin a well-formed sequence.
DecodedChar decode_char(std::string_view bytes, std::size_t position);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The scalar values of `bytes`, invalid subsequences decoded as U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// The number of Unicode scalar values in `bytes` (each invalid subsequence counts as one, as U+FFFD).
std::size_t count_chars(std::string_view bytes);

// The prefix of `bytes` holding its first `max_chars` scalar values (all of it when shorter).
std::string_view clip_chars(std::string_view bytes, std::size_t max_chars);

// The longest prefix of `bytes` of at most `max_bytes` bytes that does not end inside a character.
std::string_view clip_bytes(std::string_view bytes, std::size_t max_bytes);

}  // namespace tav::text
