/*
 * Covers how parameter values are judged against their declared type, how file contents become
 * bytes, and how parameter references are read out of an expression. Values are written as JSON
 * text, parsed by json_of and passed to check_param_value, where an empty optional means the value
 * fits. Contents are compared byte by byte or by the decoder's message and position. The three
 * tests share no state.
 */
#include "spec/rules/param_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/rules/file_content.h"
#include "spec/rules/param_references.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;
using tav::testing::HasValue;

// Bad text in a table records a failure and the test goes on with a default Value. An ASSERT
// cannot be used here, since it returns without a value and this function has to return one.
json::Value json_of(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? value.value() : json::Value();
}

// 3.0 is no Integer, so the way the number is written counts and not its value, while -3 also fits
// Number. Allowed values are compared as text: 60s lasts as long as 1m and is still refused
// against 1m, 5m. An object whose secretRef is a string is a secret and therefore no table;
// further keys beside it do not matter. For a List the allowed values apply to its elements, and
// the message names the offending one.
TEST(ParamValue, TypesAndAllowedValues) {
  const struct {
    ParamType type;
    std::vector<std::string> values;
    std::string_view value;
    std::string_view message;  // empty: fits
  } cases[] = {
      {ParamType::Integer, {}, "3", ""},
      {ParamType::Integer, {}, "-3", ""},
      {ParamType::Integer, {}, "3.0", "expected a integer"},
      {ParamType::Integer, {}, R"("3")", "expected a integer"},
      {ParamType::Number, {}, "2.5", ""},
      {ParamType::Number, {}, "-3", ""},
      {ParamType::Boolean, {}, "1", "expected a boolean"},
      {ParamType::String, {"eu", "us"}, R"("eu")", ""},
      {ParamType::String, {"eu", "us"}, R"("ap")", R"("ap" is not one of eu, us)"},
      {ParamType::Duration, {}, R"("60s")", ""},
      {ParamType::Duration, {}, R"("soon")", "expected a duration"},
      {ParamType::Duration, {"1m", "5m"}, R"("60s")", R"("60s" is not one of 1m, 5m)"},
      {ParamType::Table, {}, R"({"a": 1})", ""},
      {ParamType::Table, {}, R"({"secretRef": "x"})", "expected a table"},
      {ParamType::Secret, {}, R"({"secretRef": "x", "v": 1})", ""},
      {ParamType::Secret, {}, R"({"secretRef": 1})", "expected a secret"},
      {ParamType::Secret, {}, R"("x")", "expected a secret"},
      {ParamType::List, {"a", "b"}, R"(["a", "c"])", R"("c" is not one of a, b)"},
      {ParamType::List, {"a", "b"}, R"(["a", 1])", "expected a string element from a, b"},
      {ParamType::List, {}, R"([1, true, "x"])", ""},
      {ParamType::List, {}, R"([["x"]])", "list elements must be strings, numbers or booleans"},
      {ParamType::List, {}, "[]", ""},
      {ParamType::Integer, {"1"}, "7", ""},  // values are only for texts and lists
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.value);
    const Param param{.type = entry.type, .values = entry.values};
    // A value that fits gives an empty optional, which value_or turns into the table's empty
    // message, so one comparison serves both outcomes.
    EXPECT_EQ(check_param_value(param, json_of(entry.value)).value_or(""), entry.message);
  }
  // The element rule belongs to values, not to the type.
  EXPECT_EQ(check_param_type(Param{.type = ParamType::List}, json_of(R"([["x"]])")), std::nullopt);
}

// Text passes through unchanged, line endings included. For Base64, white space is dropped before
// decoding, so a content of nothing but blanks and line breaks gives no bytes and no error.
TEST(FileContent, TextAndStrictBase64) {
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  EXPECT_THAT(file_content_bytes({FileEncoding::Text, "a\r\nb"}), HasValue(bytes("a\r\nb")));
  EXPECT_THAT(file_content_bytes({FileEncoding::Text, ""}), HasValue(bytes("")));
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, ""}), HasValue(bytes("")));
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, " \r\n\t\f"}), HasValue(bytes("")));
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, "aGVs\r\nbG8=\n"}), HasValue(bytes("hello")));
  // Padding is required: QQ has two symbols where a group needs four.
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, "QQ"}),
              FailsWith("base64 does not decode: invalid length at 0"));
  // The dash and underscore of the URL alphabet are refused; the first of them stands at index 1,
  // the position reported.
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, "a-_b"}),
              FailsWith("base64 does not decode: invalid symbol at 1"));
  // Two symbols carry 12 bits but one byte needs 8, so the last 4 must be zero. R is 17, binary
  // 010001, and leaves 0001 over; Q, binary 010000, would leave nothing.
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, "QR=="}),
              FailsWith("base64 does not decode: non-zero trailing bits at 1"));
  // A vertical tab is not white space here.
  EXPECT_THAT(file_content_bytes({FileEncoding::Base64, "aGVs\vbG8="}),
              FailsWith(::testing::StartsWith("base64 does not decode: ")));
}

// A name ends at the first character that cannot belong to it, here a dot, a dash, a dollar sign,
// a blank or a byte outside ASCII. A reference without a name still counts and yields an empty
// string, so callers can tell it from no reference at all. Repeated names are kept. The
// parentheses around lists of two names stop the macro from splitting its arguments at the comma.
TEST(ParamReferences, NamesInOrderOfOccurrence) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(param_references("up == 0"), Names{});
  EXPECT_EQ(param_references("$param.a+$param.b"), (Names{"a", "b"}));
  EXPECT_EQ(param_references("$param.cpu_max2 > 0"), Names{"cpu_max2"});
  EXPECT_EQ(param_references("$param.x.y"), Names{"x"});
  EXPECT_EQ(param_references("$param.a-b"), Names{"a"});
  EXPECT_EQ(param_references("x > $param."), Names{""});
  EXPECT_EQ(param_references("$param.$param.a"), (Names{"", "a"}));
  EXPECT_EQ(param_references("$$param.a"), Names{"a"});
  EXPECT_EQ(param_references("$PARAM.a"), Names{});
  EXPECT_EQ(param_references("$param.\xc3\xa9"), Names{""});
  EXPECT_EQ(param_references("$param.a or $param.a"), (Names{"a", "a"}));

  EXPECT_EQ(promql_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(promql_string(""), R"("")");
  // The line break stays a raw character between the quotes. It is not turned into a backslash and
  // an n, unlike the quote and backslash above, which gain a backslash.
  EXPECT_EQ(promql_string("a\nb"), "\"a\nb\"");
}

}  // namespace
}  // namespace tav::spec
