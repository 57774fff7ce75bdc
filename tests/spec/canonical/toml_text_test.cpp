/*
 * Compares the TOML text written for floats, keys and strings with exact expected spellings. The
 * pairs at the edges matter most, since they fix where one written form gives way to another:
 * plain or exponent, bare or quoted, one line or several.
 */
#include "spec/canonical/toml_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tav::spec {
namespace {

TEST(TomlFloat, WritesShortestDigitsPlainInTheMiddleRangeAndWithExponentOutside) {
  // Plain digits reach from 0.0001 to just below 1e16: 9999999999999998.0 is still plain, while
  // 0.00001 becomes 1e-5. Whole numbers keep their .0 in the plain form because TOML would read
  // 100 as an integer.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {1e16, "1e16"},
      {123456.5, "123456.5"},
      {-2.5e20, "-2.5e20"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    // Comparing texts tells -0.0 from 0.0, which are equal as doubles.
    EXPECT_EQ(toml_float(entry.value), entry.text);
  }
}

TEST(TomlKey, KeepsBareKeysAndQuotesEveryOther) {
  EXPECT_EQ(toml_key("a-b_9"), "a-b_9");
  EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
  EXPECT_EQ(toml_key("a b"), "\"a b\"");
  // Being outside ASCII, the letter needs quotes, yet it is written as itself and not as an
  // escape.
  EXPECT_EQ(toml_key("\u00e9"), "\"\u00e9\"");
  EXPECT_EQ(toml_key(""), "\"\"");
}

// The installer writes the service's settings file with it: a Windows path and a line feed stay on
// one line and read back unchanged.
TEST(QuoteBasicString, KeepsEveryTextOnOneLine) {
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"C:\\Program Files\\x", "\"C:\\\\Program Files\\\\x\""},
      {"a\"b\tc\n\x01", "\"a\\\"b\\tc\\n\\u0001\""},
      {"\u00e9\u0085", "\"\u00e9\\u0085\""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.written);
    EXPECT_EQ(quote_basic_string(entry.text), entry.written);
  }
}

TEST(TomlString, EscapesControlCharactersAndChoosesTheMultiLineFormWhereItFits) {
  // A line feed selects the ''' form, whose first line break TOML drops on reading. That form has
  // no escapes, so a carriage return, a control character other than tab, a ''' inside or a ' at
  // the end forces the one-line form. The text with a zero byte states its length, 3, or it would
  // end at that byte.
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\f\r", "\"\\b\\t\\f\\r\""},
      {std::string("\x01\x1b\x7f", 3), "\"\\u0001\\u001B\\u007F\""},
      {"\u0085\u009f\u00a0\u00e9", "\"\\u0085\\u009F\u00a0\u00e9\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"one\ntwo", "'''\none\ntwo'''"},
      {"one\n\ttwo\n", "'''\none\n\ttwo\n'''"},
      {"one\r\ntwo", "\"one\\r\\ntwo\""},
      {"a'''\nb", "\"a'''\\nb\""},
      {"a\nb'", "\"a\\nb'\""},
      {"a\nb\u0085", "\"a\\nb\\u0085\""},
      {"a\nb\x7f", "\"a\\nb\\u007F\""},
      {"it's\nfine", "'''\nit's\nfine'''"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.written);
    EXPECT_EQ(toml_string(entry.text), entry.written);
  }
}

}  // namespace
}  // namespace tav::spec
