#include "base/text/unicode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tav::text {
namespace {

using namespace std::string_view_literals;

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                           0x2029, 0x202F, 0x205F, 0x3000}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_TRUE(is_white_space(c));
  }
  // Zero-width space, the byte-order mark, the Mongolian vowel separator and the controls around
  // the white-space ones are not white space.
  for (const char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x41, 0x180E, 0x200B, 0xFEFF}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_FALSE(is_white_space(c));
  }
}

TEST(WhiteSpace, TrimsBothEnds) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {""sv, ""sv},
      {" \t\n "sv, ""sv},
      {" 90s "sv, "90s"sv},
      {"\xE3\x80\x80\xC2\x85x y\xC2\xA0\xE2\x80\xA9"sv, "x y"sv},
      {"\xE2\x80\x8B"
       "a\xE2\x80\x8B"sv,
       "\xE2\x80\x8B"
       "a\xE2\x80\x8B"sv},
      // Invalid bytes are never trimmed, nor is white space inside them.
      {" \xFF "sv, "\xFF"sv},
      {"\x80 \x80"sv, "\x80 \x80"sv},
      {"a\xE3\x80"sv, "a\xE3\x80"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(trim_white_space(c.input), c.expected);
  }
}

TEST(ToLower, MapsFullCaseInTheRootLocale) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {""sv, ""sv},
      {"Hello World 42"sv, "hello world 42"sv},
      {"\xC3\x89T\xC3\x89"sv, "\xC3\xA9t\xC3\xA9"sv},
      // Capital I with dot above becomes i and a combining dot (no Turkish rules in the root locale).
      {"\xC4\xB0"sv, "i\xCC\x87"sv},
      {"I"sv, "i"sv},
      // Final sigma: at the end of a word it becomes U+03C2, elsewhere U+03C3.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"sv, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"sv},
      {"\xCE\xA3\xCE\x91"sv, "\xCF\x83\xCE\xB1"sv},
      {"\xCE\xA3"sv, "\xCF\x83"sv},
      {"\xCE\x91\xCE\xA3 B"sv, "\xCE\xB1\xCF\x82 b"sv},
      {"\xE1\xBA\x9E"sv, "\xC3\x9F"sv},
      {"A\xFF"
       "B"sv,
       "a\xEF\xBF\xBD"
       "b"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(to_lower(c.input), c.expected);
  }
}

}  // namespace
}  // namespace tav::text
