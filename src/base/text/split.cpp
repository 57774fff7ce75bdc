/*
 * Cuts the text at each separator from left to right and trims each piece before testing whether
 * it is empty, returning views into the caller's text.
 */
#include "base/text/split.h"

#include "base/text/unicode.h"

namespace tav::text {

std::vector<std::string_view> split_trimmed(std::string_view text, char separator, EmptyPieces empty) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t end = text.find(separator);
    const std::string_view piece = trim_white_space(text.substr(0, end));
    if (!piece.empty() || empty == EmptyPieces::Keep) pieces.push_back(piece);
    // The last piece runs to the end of the text and has been stored by now, so a trailing
    // separator yields one more, empty, piece.
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

}  // namespace tav::text
