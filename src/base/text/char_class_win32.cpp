// The character properties from Windows' own tables (GetStringTypeW, LCMapStringEx) where the
// Linux build asks ICU. The system tables know no general category, so the categories ICU names are
// rebuilt from the classes they do know plus the short, stable lists of format characters and
// white space.
#include <windows.h>

#include <array>
#include <string>

#include "base/text/char_class.h"
#include "base/text/unicode.h"

namespace tav::text {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

bool in_ranges(char32_t c, const auto& ranges) {
  for (const Range& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// General category Cf (format characters).
constexpr std::array kFormatCharacters{
    Range{0x00AD, 0x00AD},   Range{0x0600, 0x0605},   Range{0x061C, 0x061C},   Range{0x06DD, 0x06DD},
    Range{0x070F, 0x070F},   Range{0x0890, 0x0891},   Range{0x08E2, 0x08E2},   Range{0x180E, 0x180E},
    Range{0x200B, 0x200F},   Range{0x202A, 0x202E},   Range{0x2060, 0x2064},   Range{0x2066, 0x206F},
    Range{0xFEFF, 0xFEFF},   Range{0xFFF9, 0xFFFB},   Range{0x110BD, 0x110BD}, Range{0x110CD, 0x110CD},
    Range{0x13430, 0x1343F}, Range{0x1BCA0, 0x1BCA3}, Range{0x1D173, 0x1D17A}, Range{0xE0001, 0xE0001},
    Range{0xE0020, 0xE007F},
};

// General category Co (private use).
constexpr std::array kPrivateUse{Range{0xE000, 0xF8FF}, Range{0xF0000, 0xFFFFD}, Range{0x100000, 0x10FFFD}};

// The White_Space property.
constexpr std::array kWhiteSpace{Range{0x0009, 0x000D}, Range{0x0020, 0x0020}, Range{0x0085, 0x0085},
                                 Range{0x00A0, 0x00A0}, Range{0x1680, 0x1680}, Range{0x2000, 0x200A},
                                 Range{0x2028, 0x2029}, Range{0x202F, 0x202F}, Range{0x205F, 0x205F},
                                 Range{0x3000, 0x3000}};

// Grapheme extenders that are no nonspacing or enclosing mark.
constexpr std::array kOtherGraphemeExtend{Range{0x200C, 0x200C}, Range{0xFF9E, 0xFF9F},
                                          Range{0xE0020, 0xE007F}};

// `c` as UTF-16; none for surrogates and values above U+10FFFF.
std::wstring utf16(char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return {};
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  if (c > 0x10FFFF) return {};
  const char32_t offset = c - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (offset >> 10)), static_cast<wchar_t>(0xDC00 + (offset & 0x3FF))};
}

// The class bits of `info` (CT_CTYPE1 or CT_CTYPE3) for `c`; 0 when it has none.
WORD string_type(DWORD info, char32_t c) {
  const std::wstring text = utf16(c);
  if (text.empty()) return 0;
  std::array<WORD, 2> types{};
  if (!GetStringTypeW(info, text.data(), static_cast<int>(text.size()), types.data())) return 0;
  return types[0];
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

bool is_cased_letter(wchar_t unit) {
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &unit, 1, &type) && (type & (C1_UPPER | C1_LOWER)) != 0;
}

// A capital sigma at the end of a word (a cased letter before it, none after it) becomes the final
// form U+03C2, as in the root locale's full case mapping; `source` and `lower` have the same length.
void apply_final_sigma(const std::wstring& source, std::wstring& lower) {
  for (std::size_t index = 0; index < source.size() && index < lower.size(); ++index) {
    if (source[index] != L'\u03A3') continue;
    const bool after_letter = index > 0 && is_cased_letter(source[index - 1]);
    const bool before_letter = index + 1 < source.size() && is_cased_letter(source[index + 1]);
    if (after_letter && !before_letter) lower[index] = L'\u03C2';
  }
}

}  // namespace

bool is_printable(char32_t c) {
  if (c == U' ') return true;
  if (is_surrogate(c) || c > 0x10FFFF) return false;
  if (in_ranges(c, kFormatCharacters) || in_ranges(c, kPrivateUse)) return false;
  if (c >= 0x10000) {
    // The system's classes are per UTF-16 unit, so they know nothing of the other planes: refuse
    // the noncharacters and the planes that hold no character at all.
    const char32_t plane = c >> 16;
    return (c & 0xFFFE) != 0xFFFE && !(plane >= 4 && plane <= 13);
  }
  const WORD type = string_type(CT_CTYPE1, c);
  if ((type & C1_DEFINED) == 0 || (type & C1_CNTRL) != 0) return false;
  // Space, line and paragraph separators; the controls among the white space were refused above.
  return !in_ranges(c, kWhiteSpace);
}

bool is_grapheme_extend(char32_t c) {
  if (in_ranges(c, kOtherGraphemeExtend)) return true;
  if (c >= 0x10000) return c >= 0xE0100 && c <= 0xE01EF;  // the supplementary variation selectors
  if ((string_type(CT_CTYPE3, c) & C3_NONSPACING) == 0) return false;
  // The system marks a precomposed letter ("é") like the mark it holds; a mark itself does not
  // decompose into a base and a mark.
  const std::wstring text = utf16(c);
  std::array<wchar_t, 8> decomposed{};
  const int size = NormalizeString(NormalizationD, text.data(), static_cast<int>(text.size()),
                                   decomposed.data(), static_cast<int>(decomposed.size()));
  return size <= 0 || (string_type(CT_CTYPE3, decomposed[0]) & C3_NONSPACING) != 0;
}

bool is_alphanumeric(char32_t c) {
  if (is_surrogate(c) || in_ranges(c, kPrivateUse)) return false;
  return (string_type(CT_CTYPE1, c) & (C1_ALPHA | C1_DIGIT)) != 0;
}

bool is_white_space(char32_t c) { return in_ranges(c, kWhiteSpace); }

namespace internal {

void append_lower(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  const int source_size =
      MultiByteToWideChar(CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()), nullptr, 0);
  std::wstring source(static_cast<std::size_t>(source_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, piece.data(), static_cast<int>(piece.size()), source.data(), source_size);
  // The system maps one unit to one unit; the root locale's one unconditional longer mapping is
  // U+0130, which becomes "i" and a combining dot above. Capital sharp s is missing from some
  // systems' tables.
  std::wstring wide;
  wide.reserve(source.size());
  for (const wchar_t unit : source) {
    if (unit == L'\u0130') {
      wide += L"i\u0307";
    } else if (unit == L'\u1E9E') {
      // Capital sharp s, which the system's table leaves as it is.
      wide.push_back(L'\u00DF');
    } else {
      wide.push_back(unit);
    }
  }
  const int wide_size = static_cast<int>(wide.size());
  const int lower_size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), wide_size,
                                       nullptr, 0, nullptr, nullptr, 0);
  std::wstring lower(static_cast<std::size_t>(lower_size), L'\0');
  if (lower_size <= 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), wide_size,
                                       lower.data(), lower_size, nullptr, nullptr, 0) != lower_size) {
    // The text unchanged is the least surprising answer when the system cannot map it.
    out.append(piece);
    return;
  }
  apply_final_sigma(wide, lower);
  const int size = WideCharToMultiByte(CP_UTF8, 0, lower.data(), lower_size, nullptr, 0, nullptr, nullptr);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, lower.data(), lower_size, out.data() + start, size, nullptr, nullptr);
}

}  // namespace internal
}  // namespace tav::text
