// Unicode character properties that the text kit and its users decide on (and `is_white_space` of
// unicode.h). They come from ICU on Linux (char_class.cpp) and from the system's own tables on
// Windows (char_class_win32.cpp), where no ICU is linked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav::text {

// Characters shown as they are in a quoted form: everything except controls, format characters,
// surrogates, private use, unassigned code points and separators other than the plain space.
bool is_printable(char32_t c);

// Combining marks and other grapheme extenders: they would attach to the character before them.
bool is_grapheme_extend(char32_t c);

// Letters and digits: the Alphabetic property, or a numeric general category.
bool is_alphanumeric(char32_t c);

namespace internal {

// The case mapping takes 32-bit lengths; longer texts are lower-cased in pieces of this size, split
// at a character boundary (a final sigma that meets a piece boundary is the one imprecision).
inline constexpr std::size_t kCaseMapPieceBytes = std::size_t{1} << 28;

// Appends the root-locale lower case of the valid UTF-8 `piece` to `out`.
void append_lower(std::string& out, std::string_view piece);

}  // namespace internal
}  // namespace tav::text
