/*
 * Fixes how a label's text becomes a JSON value of the declared type, and how such a value is then
 * judged. The conversion cases run tables of texts through param_value_from_text, which first
 * converts and then applies the checks for type and allowed values. The last test calls
 * check_param_value and check_param_type directly, since resolution relies on them too.
 */
#include "spec/template/param_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json/value.h"
#include "spec/rules/param_value.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// An empty list of values means that any value of the type is allowed.
Param param(ParamType type, std::vector<std::string> values = {}) {
  Param declared;
  declared.type = type;
  declared.values = std::move(values);
  return declared;
}

// Compares by strict JSON equality instead of the plain == of the values. The third macro argument
// prints the expected value as compact JSON when a match fails.
MATCHER_P(StrictlyEquals, expected, json::write_compact(expected)) {
  return json::strictly_equal(arg, expected);
}

TEST(ParamValueFromText, ConvertsByTheDeclaredType) {
  // Strings keep their spaces, while numbers, booleans and lists are trimmed. A list text is split
  // at commas and empty pieces are dropped: "a, b,,c " gives a, b and c. If the trimmed text is a
  // JSON array, it is read as JSON, so " [1, 2] " holds numbers and not strings.
  const struct {
    ParamType type;
    std::string text;
    // The JSON type counts as well: "1e3" must give the floating-point 1000.0, and "42" an
    // integer. The smallest 64-bit integer still converts, and "1e-400", too small for a double,
    // becomes 0.0.
    json::Value value;
  } cases[] = {
      {ParamType::String, " a b ", " a b "},
      {ParamType::Duration, "90s", "90s"},
      {ParamType::Integer, " 42 ", 42},
      {ParamType::Integer, "+7", 7},
      {ParamType::Integer, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {ParamType::Number, "1e3", 1000.0},
      {ParamType::Number, "2.5", 2.5},
      {ParamType::Number, " +.5 ", 0.5},
      {ParamType::Number, "1e-400", 0.0},
      {ParamType::Boolean, " true ", true},
      {ParamType::Boolean, "false", false},
      {ParamType::List, "a, b,,c ", json::Value::array({"a", "b", "c"})},
      {ParamType::List, "x", json::Value::array({"x"})},
      {ParamType::List, "", json::Value::array()},
      {ParamType::List, " [1, 2] ", json::Value::array({1, 2})},
  };
  for (const auto& entry : cases) {
    // Names the text of the failing row, since all rows share one expectation.
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(param_value_from_text(param(entry.type), entry.text), HasValue(StrictlyEquals(entry.value)));
  }
}

TEST(ParamValueFromText, RefusesTextsThatDoNotConvert) {
  // The limits are sharp: 9223372036854775808 is one more than the largest 64-bit integer, and
  // "1.0" is no integer although its value is whole. A number too large for a double is refused,
  // while one too small was accepted above. Table and secret parameters take no text, not even
  // "{}", which is valid JSON.
  const struct {
    ParamType type;
    std::string text;
    // A text that cannot be converted is quoted in the message. "5x" instead gets the message of
    // the type check, "expected a duration".
    std::string message;
  } cases[] = {
      {ParamType::Integer, "12x", "\"12x\" is not an integer"},
      {ParamType::Integer, "-", "\"-\" is not an integer"},
      {ParamType::Integer, "", "\"\" is not an integer"},
      {ParamType::Integer, "9223372036854775808", "\"9223372036854775808\" is not an integer"},
      {ParamType::Integer, "1.0", "\"1.0\" is not an integer"},
      {ParamType::Number, "inf", "\"inf\" is not a number"},
      {ParamType::Number, "NaN", "\"NaN\" is not a number"},
      {ParamType::Number, "1e400", "\"1e400\" is not a number"},
      {ParamType::Number, "0x10", "\"0x10\" is not a number"},
      {ParamType::Number, "+-1", "\"+-1\" is not a number"},
      {ParamType::Boolean, "True", "\"True\" is not true or false"},
      {ParamType::List, "[1, 2", "\"[1, 2\" is not a valid JSON array"},
      {ParamType::List, "[1] x", "\"[1] x\" is not a valid JSON array"},
      {ParamType::Table, "{}", "a table parameter cannot come from a label"},
      {ParamType::Secret, "x", "a secret parameter cannot come from a label"},
      {ParamType::Duration, "5x", "expected a duration"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(param_value_from_text(param(entry.type), entry.text), FailsWith(entry.message));
  }
}

TEST(ParamValueFromText, ChecksTheConvertedValueAgainstTheAllowedValues) {
  // The allowed values apply to each element of a list: "a,c" becomes a and c, and c is the one
  // refused.
  EXPECT_THAT(param_value_from_text(param(ParamType::List, {"a", "b"}), "a,c"),
              FailsWith("\"c\" is not one of a, b"));
  // The JSON form can bring in elements that are not strings; with allowed values set, these get a
  // message of their own.
  EXPECT_THAT(param_value_from_text(param(ParamType::List, {"a", "b"}), "[\"a\", 1]"),
              FailsWith("expected a string element from a, b"));
  EXPECT_THAT(param_value_from_text(param(ParamType::String, {"x"}), "y"),
              FailsWith("\"y\" is not one of x"));
}

// The type and value checks that conversions and resolutions rely on.
TEST(CheckParamValue, JudgesTypesAllowedValuesAndListElements) {
  // check_param_value returns no text when the value fits, so "" in the expectations below means
  // accepted.
  const auto check = [](const Param& declared, const json::Value& value) {
    return check_param_value(declared, value).value_or("");
  };
  EXPECT_EQ(check(param(ParamType::Integer), 3), "");
  EXPECT_EQ(check(param(ParamType::Integer), -3), "");
  // An integer parameter wants an integer in JSON; 3.0 is refused although it equals 3.
  EXPECT_EQ(check(param(ParamType::Integer), 3.0), "expected a integer");
  EXPECT_EQ(check(param(ParamType::Integer), "3"), "expected a integer");
  EXPECT_EQ(check(param(ParamType::Number), 2.5), "");
  EXPECT_EQ(check(param(ParamType::Number), -3), "");
  // A table with secretRef has the form of a secret and is therefore not taken as a table.
  EXPECT_EQ(check(param(ParamType::Table), {{"secretRef", "x"}}), "expected a table");
  // Further keys are tolerated here, while a secret's entry in the environment is refused for them
  // during resolution.
  EXPECT_EQ(check(param(ParamType::Secret), {{"secretRef", "x"}, {"other", 1}}), "");
  EXPECT_EQ(check(param(ParamType::Secret), {{"secretRef", 1}}), "expected a secret");
  // Durations are compared as written: 60s lasts as long as 1m but is not the same text.
  EXPECT_EQ(check(param(ParamType::Duration, {"1m", "5m"}), "60s"), "\"60s\" is not one of 1m, 5m");
  EXPECT_EQ(check(param(ParamType::Duration), "60s"), "");
  EXPECT_EQ(check(param(ParamType::List, {"a", "b"}), json::Value::array({"a", "c"})),
            "\"c\" is not one of a, b");
  EXPECT_EQ(check(param(ParamType::List), json::Value::array({1, true, "s"})), "");
  EXPECT_EQ(check(param(ParamType::List), json::Value::array({json::Value::array()})),
            "list elements must be strings, numbers or booleans");
  // The type check looks at the outer value alone. The nested list passes it and is caught by the
  // element check in check_param_value.
  EXPECT_EQ(check_param_type(param(ParamType::List), json::Value::array({json::Value::array()})),
            std::nullopt);
}

}  // namespace
}  // namespace tav::spec
