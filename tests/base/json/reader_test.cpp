// The strict JSON text reader, seen through `parse`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "testing/json_members.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::member_at;

// The compact text of the parsed value (nlohmann's converting constructor keeps gmock's value
// matchers away from `Value`).
std::string parsed(std::string_view text) {
  auto value = parse(text);
  // The prefix sets a refusal apart from any compact JSON text, so a document refused by mistake
  // fails the comparison and shows its message in the mismatch.
  if (!value) return "failed: " + value.error().text();
  return write_compact(value.value());
}

// Both fields are std::string because some texts are built at run time, such as 400 nines followed
// by `e-10`.
struct Case {
  std::string text;
  std::string expected;  // compact text of the value, or the failure message
};

// Each text goes through `parse` and `write_compact`, so the expected side is in the writer's
// form: members in byte order of their names ("" before "B" before "a") and floats marked as such
// (1E+2 gives 100.0). An integer past 64 bits turns into a float: 18446744073709551615 stays
// whole, one more gives 1.8446744073709552e19. -0 becomes -0.0, as an integer would lose the sign,
// and 1e-400 underflows to 0.0 without a failure.
TEST(JsonReader, ReadsValidDocuments) {
  const Case cases[] = {
      {" \t\r\n{\"b\":1 , \"a\" : [true,false,null]}\n ", R"({"a":[true,false,null],"b":1})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"\"\"", "\"\""},
      {"0", "0"},
      {"-0", "-0.0"},
      {"[1.5,-1,2.5e-3,1E+2,1e20,1e-400,-1e-400]", "[1.5,-1,0.0025,100.0,1e20,0.0,-0.0]"},
      {"[18446744073709551615,18446744073709551616]", "[18446744073709551615,1.8446744073709552e19]"},
      {"[-9223372036854775808,-9223372036854775809]", "[-9223372036854775808,-9.223372036854776e18]"},
      {R"("a\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")",
       "\"a\\\"\\\\/\\b\\f\\n\\r\\tA\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\"\\u0000\\u001f\\u007f\"", "\"\\u0000\\u001f\x7f\""},
      {"\"\xe2\x82\xac\xf4\x8f\xbf\xbf\"", "\"\xe2\x82\xac\xf4\x8f\xbf\xbf\""},
      // A member given twice keeps its last value.
      {R"({"a":1,"a":[2]})", R"({"a":[2]})"},
      {R"({"b":{},"B":[],"a":0,"":1})", R"({"":1,"B":[],"a":0,"b":{}})"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the trace names the text that caused
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
  }
}

TEST(JsonReader, RefusesMalformedTextWithItsPlace) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"// comment\n1", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"\xc2\xa0"
       "1",
       "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {std::string(400, '9') + "e-10", "number out of range at line 1 column 404"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\xff\"", "invalid UTF-8 in string at line 1 column 3"},
      {"\"\xc0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
      {"[\"a\",\n{\"b\":\n  [1,,2]}]", "expected value at line 3 column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse(c.text), FailsWith(c.expected));
  }
}

// Lists and objects share one depth count. The bracket that would open level 128 is refused at its
// own column, before anything inside it is read.
TEST(JsonReader, LimitsNestingTo127Levels) {
  const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(parsed(deepest_allowed), deepest_allowed);
  EXPECT_THAT(parse(std::string(128, '[') + std::string(128, ']')),
              FailsWith("recursion limit exceeded at line 1 column 128"));
  // The 126 lists and the outer object make 127 levels, so the inner object is one too many; its
  // brace is byte 126 + 6 = 132.
  EXPECT_THAT(parse(std::string(126, '[') + "{\"a\":{}}" + std::string(126, ']')),
              FailsWith("recursion limit exceeded at line 1 column 132"));
  // Hostile depth is refused at the limit, long before the stack could suffer.
  EXPECT_THAT(parse(std::string(1'000'000, '[')), FailsWith("recursion limit exceeded at line 1 column 128"));
}

TEST(JsonReader, KeepsNumberKinds) {
  auto value = parse("[1,1.0,-1,18446744073709551615]");
  // ASSERT ends the test here on a failure, since `value()` below needs a parsed value.
  ASSERT_THAT(value, ::tav::testing::Succeeds());
  const Value& array = value.value();
  EXPECT_TRUE(member_at(array, "/0").is_number_unsigned());
  EXPECT_TRUE(member_at(array, "/1").is_number_float());
  // nlohmann's `is_number_integer` is also true for unsigned numbers, so the second check is what
  // shows that -1 is held as signed.
  EXPECT_TRUE(member_at(array, "/2").is_number_integer() && !member_at(array, "/2").is_number_unsigned());
  // The largest 64-bit value would not survive a detour through a double, which rounds it to 2^64.
  EXPECT_EQ(member_at(array, "/3").get<std::uint64_t>(), 18446744073709551615u);
}

}  // namespace
}  // namespace tav::json
