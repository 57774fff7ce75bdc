#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tav::text {
namespace {

using namespace std::string_view_literals;

struct LossyCase {
  std::string_view input;
  bool valid;
  std::string_view lossy;
  std::size_t chars;
};

// Invalid input is replaced per maximal invalid subsequence, one U+FFFD each.
TEST(Utf8, ValidatesAndReplacesMaximalInvalidSubsequences) {
  const LossyCase cases[] = {
      {""sv, true, ""sv, 0},
      {"abc"sv, true, "abc"sv, 3},
      {"nul\0byte"sv, true, "nul\0byte"sv, 8},
      {"\xC3\xA9t\xC3\xA9"sv, true, "\xC3\xA9t\xC3\xA9"sv, 3},
      {"\xF0\x9F\x98\x80"sv, true, "\xF0\x9F\x98\x80"sv, 1},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF"sv, true, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"sv, 2},
      // Overlong forms: C0 and C1 are never lead bytes, E0 and F0 need a high second byte.
      {"\xC0\x80"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD"sv, 2},
      {"\xE0\x80\x80"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 3},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 3},
      {"\xF4\x90\x80\x80"sv, false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv, 4},
      // A truncated sequence is one replacement, whatever its length so far.
      {"Hello \xF0\x90\x80World"sv, false, "Hello \xEF\xBF\xBDWorld"sv, 12},
      {"\xE2\x82"sv, false, "\xEF\xBF\xBD"sv, 1},
      {"\xFF"sv, false, "\xEF\xBF\xBD"sv, 1},
      // Unicode's own example of maximal subparts.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d"sv,
       false,
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"sv,
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(to_valid_utf8(c.input), c.lossy);
    EXPECT_EQ(count_chars(c.input), c.chars);
    const std::u32string decoded = decode_utf8(c.input);
    EXPECT_EQ(decoded.size(), c.chars);
    std::string encoded;
    for (const char32_t ch : decoded) append_utf8(encoded, ch);
    EXPECT_EQ(encoded, c.lossy);
  }
}

TEST(Utf8, AppendsReplacementForNonScalarValues) {
  const struct {
    char32_t c;
    std::string_view utf8;
  } cases[] = {
      {U'\0', "\0"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      {0xD800, "\xEF\xBF\xBD"sv},
      {0xDFFF, "\xEF\xBF\xBD"sv},
      {0x110000, "\xEF\xBF\xBD"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.utf8));
  }
}

TEST(Utf8, ClipsAtCharacterBoundaries) {
  // "aé😀b": 1 + 2 + 4 + 1 bytes.
  const std::string_view text =
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "b"sv;
  const struct {
    std::size_t limit;
    std::string_view by_chars;
    std::string_view by_bytes;
  } cases[] = {
      {0, ""sv, ""sv},
      {1, "a"sv, "a"sv},
      {2, "a\xC3\xA9"sv, "a"sv},
      {3, "a\xC3\xA9\xF0\x9F\x98\x80"sv, "a\xC3\xA9"sv},
      {4, text, "a\xC3\xA9"sv},
      {6, text, "a\xC3\xA9"sv},
      {7, text, "a\xC3\xA9\xF0\x9F\x98\x80"sv},
      {8, text, text},
      {100, text, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(clip_chars(text, c.limit), c.by_chars);
    EXPECT_EQ(clip_bytes(text, c.limit), c.by_bytes);
  }
}

TEST(Utf8, ClipsInvalidInputByItsReplacements) {
  // A truncated sequence is one character: it is kept or dropped whole.
  const std::string_view text = "a\xF0\x9F\x98z"sv;
  EXPECT_EQ(clip_chars(text, 2), "a\xF0\x9F\x98"sv);
  EXPECT_EQ(clip_bytes(text, 3), "a"sv);
  EXPECT_EQ(clip_bytes(text, 4), "a\xF0\x9F\x98"sv);
  EXPECT_EQ(clip_bytes("\x80\x80\x80"sv, 2), "\x80\x80"sv);
}

}  // namespace
}  // namespace tav::text
