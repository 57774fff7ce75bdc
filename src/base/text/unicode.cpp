/*
 * Trims, collapses and lower-cases text by walking it one decoded character at a time. Trimming
 * returns a view into the input, while the other two build new strings. Invalid bytes count as
 * non-space when trimming or collapsing, but lower-casing first replaces them.
 */
#include "base/text/unicode.h"

#include "base/text/char_class.h"
#include "base/text/utf8.h"

namespace tav::text {

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_char(text, begin);
    if (!decoded.valid || !is_white_space(decoded.value)) break;
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // A character is at most four bytes: find the start of the last one and check that it decodes
    // to exactly the bytes up to `end`.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto decoded = decode_char(text, start);
    // The length check catches stray continuation bytes: in "a \x80" the walk back stops at the
    // space, which decodes to one byte instead of two, so nothing is trimmed.
    if (!decoded.valid || start + decoded.length != end || !is_white_space(decoded.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t position = 0; position < text.size();) {
    const auto decoded = decode_char(text, position);
    const std::string_view bytes = text.substr(position, decoded.length);
    position += decoded.length;
    if (decoded.valid && is_white_space(decoded.value)) {
      // Leading white space leaves this false, and a trailing run sets it without a later
      // character to write the space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += bytes;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    // The limit must be at least four bytes, the longest character, or an empty piece could keep
    // this loop from ending.
    const std::string_view piece = clip_bytes(rest, internal::kCaseMapPieceBytes);
    internal::append_lower(out, piece);
    rest.remove_prefix(piece.size());
  }
  return out;
}

}  // namespace tav::text
