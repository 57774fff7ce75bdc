#include "base/text/quote.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tav::text {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view input;
  std::string_view expected;
};

TEST(Quoted, EscapesLikeTheDebugFormOfAString) {
  const QuoteCase cases[] = {
      {""sv, R"("")"sv},
      {"plain text"sv, R"("plain text")"sv},
      {"say \"hi\""sv, R"("say \"hi\"")"sv},
      {"back\\slash"sv, R"("back\\slash")"sv},
      {"it's"sv, R"("it's")"sv},
      {"5s\t10s"sv, R"("5s\t10s")"sv},
      {"\r\n\0"sv, R"("\r\n\0")"sv},
      {"\x01\x1b\x7f"sv, R"("\u{1}\u{1b}\u{7f}")"sv},
      // Non-ASCII printable characters stay as they are.
      {"caf\xC3\xA9 \xC2\xB5s \xE6\x97\xA5\xE6\x9C\xAC"sv,
       "\"caf\xC3\xA9 \xC2\xB5s \xE6\x97\xA5\xE6\x9C\xAC\""sv},
      {"\xF0\x9F\x98\x80"sv, "\"\xF0\x9F\x98\x80\""sv},
      // Combining marks and other grapheme extenders are escaped, even after a base letter.
      {"e\xCC\x81"sv, R"("e\u{301}")"sv},
      {"\xCC\x81"sv, R"("\u{301}")"sv},
      {"\xE2\x80\x8C"sv, R"("\u{200c}")"sv},
      {"\xEF\xB8\x8F"sv, R"("\u{fe0f}")"sv},
      // Format characters, separators other than the space, private use and unassigned code points.
      {"a\xE2\x80\x8B"
       "b"sv,
       R"("a\u{200b}b")"sv},
      {"\xE2\x80\x8D"sv, R"("\u{200d}")"sv},
      {"\xEF\xBB\xBF"sv, R"("\u{feff}")"sv},
      {"\xC2\xA0"sv, R"("\u{a0}")"sv},
      {"\xE3\x80\x80"sv, R"("\u{3000}")"sv},
      {"\xE2\x80\xA8\xE2\x80\xA9"sv, R"("\u{2028}\u{2029}")"sv},
      {"\xC2\x85"sv, R"("\u{85}")"sv},
      {"\xEE\x80\x80"sv, R"("\u{e000}")"sv},
      {"\xCD\xB8"sv, R"("\u{378}")"sv},
      {"\xF4\x8F\xBF\xBF"sv, R"("\u{10ffff}")"sv},
      // Invalid UTF-8 shows as the replacement character, which is printable.
      {"a\xFF"
       "b"sv,
       "\"a\xEF\xBF\xBD"
       "b\""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(quoted(c.input), c.expected);
  }
}

TEST(JsonQuoted, EscapesLikeSerdeJson) {
  const QuoteCase cases[] = {
      {""sv, R"("")"sv},
      {"a/b"sv, R"("a/b")"sv},
      {"say \"hi\" \\ bye"sv, R"("say \"hi\" \\ bye")"sv},
      {"\n\r\t\b\f"sv, R"("\n\r\t\b\f")"sv},
      {"\0\x01\x1a\x1f"sv, R"("\u0000\u0001\u001a\u001f")"sv},
      {"\x7f"sv, "\"\x7f\""sv},
      {"\xC3\xA9\xE2\x80\xA8\xCC\x81"sv, "\"\xC3\xA9\xE2\x80\xA8\xCC\x81\""sv},
      {"\xF0\x9F\x98\x80"sv, "\"\xF0\x9F\x98\x80\""sv},
      {"a\xC0"
       "b"sv,
       "\"a\xEF\xBF\xBD"
       "b\""sv},
      // Escapes and replacements at either end of a run of plain characters.
      {"\x01plain\\"sv, R"("\u0001plain\\")"sv},
      {"\xED\xA0\x80z"sv, "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\""sv},  // a surrogate: three replacements
      {"ok \xC3\xA9\"\xE2\x82"sv, "\"ok \xC3\xA9\\\"\xEF\xBF\xBD\""sv},    // a cut-off character at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(json_quoted(c.input), c.expected);
    std::string appended = "[";
    append_json_quoted(appended, c.input);
    EXPECT_EQ(appended, "[" + std::string(c.expected));
  }
}

}  // namespace
}  // namespace tav::text
