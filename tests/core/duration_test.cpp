/*
 * Checks parse_duration against a table that pairs an input with either the seconds and
 * nanoseconds it yields or the exact error message. The rows cover trimming, units, repeated
 * pieces, the upper limit and rounding to whole nanoseconds.
 */
#include "core/duration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace tav::core {

// Lets GoogleTest print a readable value on failure. It is found by argument-dependent lookup, so
// it has to stay outside the unnamed namespace below.
void PrintTo(const Duration& duration, std::ostream* out) {
  *out << duration.seconds << "s " << duration.nanoseconds << "ns";
}

namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

struct DurationCase {
  std::string input;
  Duration value;     // when `error` is empty
  std::string error;  // the expected message, else
};

TEST(ParseDuration, ReadsPiecesAndReportsEachFailure) {
  // Four hundred digits are beyond the range of a double, and the expected failure is still the
  // limit message, not a complaint about the number.
  const std::string many_digits = std::string(400, '9') + "s";
  // A number is a run of digits and dots, and its unit runs up to the next digit or dot, which is
  // why "1h 30m" reports the unit "h " with its space. Outer white space is trimmed, Unicode
  // spaces included. The limit is inclusive: 36500 days of 86400 s make 3153600000 s. Rounding can
  // carry into the seconds, as 1.9999999999s gives 2 s. Of the exact halves, 976562.5 ns goes down
  // to 976562 and 2929687.5 ns up to 2929688.
  const DurationCase cases[] = {
      {"", {}, "empty duration"},
      {"   ", {}, "empty duration"},
      {" 90s ", {90, 0}, ""},
      {"\xE3\x80\x80\t90s\xC2\x85", {90, 0}, ""},
      {" 5 ", {}, R"(missing unit in "5")"},
      {"0", {0, 0}, ""},
      {"0s", {0, 0}, ""},
      {"00", {}, R"(missing unit in "00")"},
      {"1h30m", {5400, 0}, ""},
      {"1.5h", {5400, 0}, ""},
      {"250ms", {0, 250'000'000}, ""},
      {"1\xC2\xB5s", {0, 1000}, ""},
      {"7us", {0, 7000}, ""},
      {"3ns", {0, 3}, ""},
      {"2d", {172800, 0}, ""},
      {"1.s", {1, 0}, ""},
      {".5s", {0, 500'000'000}, ""},
      {"1h1h", {7200, 0}, ""},
      {"30s1h", {3630, 0}, ""},
      {"1\xCE\xBCs", {}, "unknown unit \"\xCE\xBCs\" in \"1\xCE\xBCs\""},
      {"5s10", {}, R"(missing unit in "5s10")"},
      {"1.2.3", {}, R"(missing unit in "1.2.3")"},
      {"-5s", {}, R"(invalid duration "-5s")"},
      {"s", {}, R"(invalid duration "s")"},
      {"1..5s", {}, R"(invalid number in "1..5s")"},
      {".s", {}, R"(invalid number in ".s")"},
      {"..5s", {}, R"(invalid number in "..5s")"},
      {"1.2.3s", {}, R"(invalid number in "1.2.3s")"},
      {"1e3s", {}, R"(unknown unit "e" in "1e3s")"},
      {"1h 30m", {}, R"(unknown unit "h " in "1h 30m")"},
      {"1H", {}, R"(unknown unit "H" in "1H")"},
      {"5MS", {}, R"(unknown unit "MS" in "5MS")"},
      {"5s\t10s", {}, R"(unknown unit "s\t" in "5s\t10s")"},
      {"36500d", {3'153'600'000, 0}, ""},
      {"3153600000s", {3'153'600'000, 0}, ""},
      {"36501d", {}, R"(duration "36501d" exceeds 100 years)"},
      {"3153600001s", {}, R"(duration "3153600001s" exceeds 100 years)"},
      {many_digits, {}, "duration \"" + many_digits + "\" exceeds 100 years"},
      {"1.9999999999s", {2, 0}, ""},
      {"0.0000000004s", {0, 0}, ""},
      {"0.0000000006s", {0, 1}, ""},
      {"0." + std::string(400, '0') + "1s", {0, 0}, ""},
      // Exact halves of a nanosecond round to the even neighbour: 1/1024 s and 3/1024 s.
      {"0.0009765625s", {0, 976'562}, ""},
      {"0.0029296875s", {0, 2'929'688}, ""},
      // Large totals keep their fraction exactly as far as the double holds it.
      {"3153599999.5s", {3'153'599'999, 500'000'000}, ""},
      {"1d0.000000001s", {86400, 1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // An empty error marks a row that must parse, so a failing row always needs its message filled
    // in.
    if (c.error.empty()) {
      EXPECT_THAT(parse_duration(c.input), HasValue(c.value));
    } else {
      EXPECT_THAT(parse_duration(c.input), FailsWith(c.error));
    }
  }
}

}  // namespace
}  // namespace tav::core
