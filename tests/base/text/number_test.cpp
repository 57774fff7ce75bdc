/*
 * Pins down the exact text of floating-point numbers and integers, and the edges of casting and
 * parsing them. Tables of cases cover the display and JSON forms, and a run over generated doubles
 * compares the JSON digits with those of std::to_chars. Because the two may place the point and
 * exponent differently, significant_digits first brings both to one common form. The cast and
 * integer tests work around the limits of each width, where rounding and overflow matter.
 */
#include "base/text/number.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace tav::text {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The texts are owned strings because two of the display forms are built at run time.
struct FloatCase {
  double value;
  std::string display;
  std::string json;
};

TEST(FloatText, DisplayAndJsonForms) {
  // The smallest subnormal has its 5 at the 324th decimal place, after 323 zeros. The largest
  // double has 309 digits: 17 significant ones and 292 zeros.
  const std::string tiny_display = "0." + std::string(323, '0') + "5";
  const std::string max_display = "17976931348623157" + std::string(292, '0');
  // The display form never uses an exponent. The JSON form does from 1e16 upward and from 1e-6
  // downward, while 1e15 and 1e-5 stay plain, and it writes null for NaN and the infinities. Some
  // literals are not exact doubles: above 2^53 only even integers exist, so 12345678901234567
  // becomes ...568.
  const FloatCase cases[] = {
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {1.0, "1", "1.0"},
      {-2.5, "-2.5", "-2.5"},
      {0.1, "0.1", "0.1"},
      {0.3, "0.3", "0.3"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {123.456, "123.456", "123.456"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {1e16, "10000000000000000", "1e16"},
      {1.5e16, "15000000000000000", "1.5e16"},
      {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
      {12345678901234567.0, "12345678901234568", "1.2345678901234568e16"},
      {1e20, "100000000000000000000", "1e20"},
      {1e-5, "0.00001", "0.00001"},
      {1.25e-5, "0.0000125", "0.0000125"},
      {1e-6, "0.000001", "1e-6"},
      {1e-7, "0.0000001", "1e-7"},
      {1.5e-7, "0.00000015", "1.5e-7"},
      {-1.5e-7, "-0.00000015", "-1.5e-7"},
      {5e-324, tiny_display, "5e-324"},
      {std::numeric_limits<double>::max(), max_display, "1.7976931348623157e308"},
      {kNaN, "NaN", "null"},
      {kInf, "inf", "null"},
      {-kInf, "-inf", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(float_display(c.value), c.display);
    EXPECT_EQ(float_json(c.value), c.json);
    // The bracket shows that the append form keeps the text already in the string.
    std::string appended = "[";
    append_float_json(appended, c.value);
    EXPECT_EQ(appended, "[" + std::string(c.json));
  }
}

// The digits and the decimal exponent of a number text in any of the forms ("-1.25e-7",
// "0.000125", "125.0"), with leading and trailing zeros dropped: "125@-9" for 1.25e-7.
std::string significant_digits(std::string_view text) {
  std::string digits;
  int exponent = 0;  // of the last digit kept
  bool after_point = false;
  std::size_t index = 0;
  for (; index < text.size() && text[index] != 'e'; ++index) {
    const char c = text[index];
    // The sign is left out of the result, so a comparison covers digits and exponent only.
    if (c == '-') continue;
    if (c == '.') {
      after_point = true;
      continue;
    }
    // Counted before leading zeros are skipped, because they still shift the value: "0.000125" has
    // six places after the point and gives "125@-6".
    if (after_point) --exponent;
    if (digits.empty() && c == '0') continue;
    digits += c;
  }
  // std::stoi takes an optional sign and leading zeros, so it reads both "e16" and the "e+16" of
  // std::to_chars.
  if (index < text.size()) exponent += std::stoi(std::string(text.substr(index + 1)));
  // Each zero dropped raises the exponent by one to keep the value: "125.0" goes from 1250 and -1
  // to "125@0".
  for (; !digits.empty() && digits.back() == '0'; digits.pop_back()) ++exponent;
  return digits + "@" + std::to_string(exponent);
}

// serde_json prints ryu's shortest digits, as std::to_chars finds them; the writer's own digit
// search must agree on every double, the halfway and subnormal ones included.
TEST(FloatText, JsonDigitsAreTheShortestRoundTripDigits) {
  // A fixed start makes every run test the same doubles, so a failure can be repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int idx = 0; idx < 200000; ++idx) {
    state += 0x9E3779B97F4A7C15u;  // splitmix64
    std::uint64_t bits = state;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    bits ^= bits >> 31;
    // Clears the exponent bits and keeps the sign and fraction. The next mask clears the lowest 20
    // fraction bits instead, and the other half of the patterns stay as generated.
    if (idx % 4 == 1) bits &= 0x800FFFFFFFFFFFFFu;  // subnormal
    if (idx % 4 == 2) bits &= 0xFFFFFFFFFFF00000u;  // few significant bits
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // NaN and the infinities have no digits to compare.
    if (!std::isfinite(value)) continue;
    // The longest shortest form, such as -1.7976931348623157e+308, takes 24 characters, so the
    // buffer is large enough.
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view expected(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::string json = float_json(value);
    ASSERT_EQ(significant_digits(json), significant_digits(expected)) << json << " for " << expected;
  }
}

TEST(AppendInteger, WritesTheWholeRangeOfEachWidth) {
  std::string out;
  append_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  append_integer(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  // An eight-bit integer is a character type in C++, yet it must come out as a number.
  append_integer(out, std::int8_t{-128});
  out += ' ';
  append_integer(out, 0u);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 -128 0");
}

// Only whole finite numbers gain ".0"; 1.5 already has a point, and NaN and the infinities stay
// bare.
TEST(FloatText, DisplayWithPointAddsFractionToWholeNumbers) {
  const struct {
    double value;
    std::string expected;
  } cases[] = {
      {2.0, "2.0"},  {-0.0, "-0.0"},      {1e20, "100000000000000000000.0"},
      {1.5, "1.5"},  {1e-7, "0.0000001"}, {kNaN, "NaN"},
      {kInf, "inf"}, {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(float_display_with_point(c.value), c.expected);
  }
}

TEST(SaturatingCast, ClampsTruncatesAndZeroesNaN) {
  EXPECT_EQ(saturating_cast<std::int32_t>(2.9), 2);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::int32_t>(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(1e10), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e10), std::numeric_limits<std::int32_t>::min());
  // Above the maximum as a double, but in range once the fraction is cut off, so this is
  // truncation and not clamping. The same holds for 255.9 and -128.9 below, whereas -129.0 is
  // clamped.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::int8_t>(-128.9), -128);
  EXPECT_EQ(saturating_cast<std::int8_t>(-129.0), -128);
  // 2^63 and 2^64 are the first doubles beyond the 64-bit ranges.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  // The largest double below 2^63, which is 2^63 - 1024, must convert exactly. The maximum itself
  // is no double and rounds up to 2^63, so comparing against it in floating point needs care. For
  // 64 unsigned bits the neighbour is 2^64 - 2048.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(kInf), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(-kInf), 0u);
  EXPECT_EQ(saturating_cast<std::int64_t>(-kInf), std::numeric_limits<std::int64_t>::min());
}

TEST(ParseInteger, AcceptsOnlyStrictDecimalText) {
  // One sign and leading zeros are accepted, but the digits must be ASCII and fill the whole text.
  // A value out of range gives no result instead of a clamped one.
  const struct {
    std::string_view text;
    std::optional<std::int32_t> expected;
  } signed_cases[] = {
      {"0", 0},
      {"123", 123},
      {"-123", -123},
      {"+5", 5},
      {"007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA1", std::nullopt},
  };
  for (const auto& c : signed_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_integer<std::int32_t>(c.text), c.expected);
  }
  // Without allow_plus only the plus sign is refused; the minus sign still works.
  EXPECT_EQ(parse_integer<std::int32_t>("+5", /*allow_plus=*/false), std::nullopt);
  EXPECT_EQ(parse_integer<std::int32_t>("-5", /*allow_plus=*/false), -5);
  EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_integer<std::uint64_t>("+1"), 1u);
  // Unsigned types refuse the minus sign itself, even before a zero, while the signed case above
  // reads "-0" as 0.
  EXPECT_EQ(parse_integer<std::uint64_t>("-0"), std::nullopt);
  EXPECT_EQ(parse_integer<std::uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(parse_integer<std::int8_t>("-128"), std::int8_t{-128});
  EXPECT_EQ(parse_integer<std::int8_t>("128"), std::nullopt);
  EXPECT_EQ(parse_integer<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace tav::text
