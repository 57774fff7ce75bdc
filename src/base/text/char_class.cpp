/*
 * Answers questions about single code points from ICU's property tables and lower-cases UTF-8 with
 * ICU's case mapping. The predicates keep no state, while the lower-casing shares one case map,
 * opened on first use. It writes straight into the caller's string, which is first grown by a
 * guess and then cut to what ICU wrote.
 */
#include "base/text/char_class.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdlib>

#include "base/text/unicode.h"

namespace tav::text {
namespace {

// The static is initialised once even when threads race to it, and the map is never closed, so the
// pointer holds until exit.
const UCaseMap* root_case_map() {
  static UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    if (U_FAILURE(status) || opened == nullptr) std::abort();  // ICU data missing: unusable build
    return opened;
  }();
  return map;
}

}  // namespace

bool is_printable(char32_t c) {
  // The plain space is itself a U_SPACE_SEPARATOR, so it must pass before the switch refuses that
  // category.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool is_grapheme_extend(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

namespace internal {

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
    // ICU functions return at once when handed a failed status, so the overflow has to be cleared
    // before the retry.
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(root_case_map(), out.data() + start, written, piece.data(),
                                   static_cast<int32_t>(piece.size()), &status);
  }
  // A result that fills the buffer exactly gives only U_STRING_NOT_TERMINATED_WARNING, which
  // U_FAILURE does not count, so the exact-size retry passes.
  if (U_FAILURE(status)) {
    // Only a broken ICU gets here; the text unchanged is the least surprising answer.
    out.resize(start);
    out.append(piece);
    return;
  }
  out.resize(start + static_cast<std::size_t>(written));
}

}  // namespace internal
}  // namespace tav::text
