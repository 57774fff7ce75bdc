#include "base/text/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <climits>
#include <cstdlib>

#include "base/text/utf8.h"

namespace tav::text {
namespace {

// ICU takes 32-bit lengths; longer texts are lower-cased in pieces of this size, split at a
// character boundary (a final sigma that meets a piece boundary is the one imprecision).
constexpr std::size_t kCaseMapPieceBytes = std::size_t{1} << 28;

const UCaseMap* root_case_map() {
  static UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || opened == nullptr) std::abort();  // ICU data missing: unusable build
    return opened;
  }();
  return map;
}

void append_lower(std::string& out, std::string_view piece) {
  const std::size_t start = out.size();
  // Lower-casing rarely grows a text; a second pass gets the exact size when it does.
  out.resize(start + piece.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written =
      ucasemap_utf8ToLower(root_case_map(), out.data() + start, static_cast<int32_t>(out.size() - start),
                           piece.data(), static_cast<int32_t>(piece.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(start + static_cast<std::size_t>(written));
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(root_case_map(), out.data() + start, written, piece.data(),
                                   static_cast<int32_t>(piece.size()), &status);
  }
  if (U_FAILURE(status)) {
    // Only a broken ICU gets here; the text unchanged is the least surprising answer.
    out.resize(start);
    out.append(piece);
    return;
  }
  out.resize(start + static_cast<std::size_t>(written));
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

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
    const std::string_view piece = clip_bytes(rest, kCaseMapPieceBytes);
    append_lower(out, piece);
    rest.remove_prefix(piece.size());
  }
  return out;
}

}  // namespace tav::text
