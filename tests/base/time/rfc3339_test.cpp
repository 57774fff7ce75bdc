#include "base/time/rfc3339.h"

#include <date/date.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "testing/result_matchers.h"

namespace tav::time {
namespace {

using namespace std::chrono_literals;
using tav::testing::FailsWith;
using tav::testing::HasValue;
using ::testing::HasSubstr;

// The instant at a UTC date and time of day.
Timestamp utc(int year, unsigned month, unsigned day, std::chrono::nanoseconds time_of_day = 0ns) {
  return Timestamp(date::sys_days(date::year(year) / date::month(month) / date::day(day))) + time_of_day;
}

constexpr auto kHms = [](int hours, int minutes, int seconds) {
  return std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
};

TEST(FormatRfc3339, WritesUtcWithTheFewestFractionDigits) {
  struct Case {
    Timestamp time;
    std::string_view text;
  };
  const Case cases[] = {
      {Timestamp(), "1970-01-01T00:00:00Z"},
      {utc(2026, 1, 2, kHms(3, 4, 5)), "2026-01-02T03:04:05Z"},
      {utc(2026, 1, 2, kHms(3, 4, 5) + 500ms), "2026-01-02T03:04:05.5Z"},
      {utc(2026, 1, 2, kHms(3, 4, 5) + 250ms), "2026-01-02T03:04:05.25Z"},
      {utc(2026, 1, 2, kHms(3, 4, 5) + 1ns), "2026-01-02T03:04:05.000000001Z"},
      {utc(2026, 1, 2, kHms(23, 59, 59) + 123456789ns), "2026-01-02T23:59:59.123456789Z"},
      {Timestamp(-1ns), "1969-12-31T23:59:59.999999999Z"},
      {Timestamp::min(), "1677-09-21T00:12:43.145224192Z"},
      {Timestamp::max(), "2262-04-11T23:47:16.854775807Z"},
      // The first day of the range starts before the earliest instant: its midnight has no value.
      {Timestamp::min() + 1ns, "1677-09-21T00:12:43.145224193Z"},
      {Timestamp::min() + kHms(23, 47, 16) + 854775807ns, "1677-09-21T23:59:59.999999999Z"},
      {Timestamp::min() + kHms(23, 47, 16) + 854775808ns, "1677-09-22T00:00:00Z"},
      {Timestamp::max() - kHms(23, 47, 16) - 854775807ns, "2262-04-11T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_rfc3339(c.time), c.text);
    EXPECT_THAT(parse_rfc3339(c.text), HasValue(c.time));
  }
}

TEST(ParseRfc3339, AppliesOffsetsAndReadsFractions) {
  struct Case {
    std::string_view text;
    Timestamp time;
  };
  const Case cases[] = {
      {"2026-01-02t03:04:05z", utc(2026, 1, 2, kHms(3, 4, 5))},  // the grammar is case-insensitive
      {"2026-01-02T03:04:05.5Z", utc(2026, 1, 2, kHms(3, 4, 5) + 500ms)},
      {"2026-01-02T03:04:05.000Z", utc(2026, 1, 2, kHms(3, 4, 5))},
      {"2026-01-02T03:04:05.1234567891Z", utc(2026, 1, 2, kHms(3, 4, 5) + 123456789ns)},  // truncated
      {"2026-01-02T03:04:05+01:00", utc(2026, 1, 2, kHms(2, 4, 5))},
      {"2026-01-02T03:04:05-00:00", utc(2026, 1, 2, kHms(3, 4, 5))},
      {"2026-01-01T23:30:00-01:00", utc(2026, 1, 2, kHms(0, 30, 0))},     // a negative offset crosses a day
      {"2026-01-01T00:30:00+01:00", utc(2025, 12, 31, kHms(23, 30, 0))},  // and a positive one a year
      {"2026-01-02T03:04:05+23:59", utc(2026, 1, 1, kHms(3, 5, 5))},
      {"2026-01-02T03:04:05-05:30", utc(2026, 1, 2, kHms(8, 34, 5))},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      // A leap second reads as the last nanosecond of its day, with or without a fraction or offset.
      {"2016-12-31T23:59:60Z", utc(2016, 12, 31, kHms(23, 59, 59) + 999999999ns)},
      {"2016-12-31T23:59:60.5Z", utc(2016, 12, 31, kHms(23, 59, 59) + 999999999ns)},
      {"2017-01-01T00:59:60+01:00", utc(2016, 12, 31, kHms(23, 59, 59) + 999999999ns)},
      {"2015-06-30T18:59:60-05:00", utc(2015, 6, 30, kHms(23, 59, 59) + 999999999ns)},
      // The ends of the range, reached through offsets that move them across a day.
      {"1677-09-20T23:12:43.145224192-01:00", Timestamp::min()},
      {"2262-04-12T00:47:16.854775807+01:00", Timestamp::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse_rfc3339(c.text), HasValue(c.time));
  }
}

TEST(ParseRfc3339, RefusesTextOutsideTheGrammarOrRange) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "expected the form YYYY-MM-DDTHH:MM:SS"},
      {"2026-01-02 03:04:05Z", "expected the form"},  // the space separator is not in the grammar
      {"2026-01-02T03:04:05", "expected \"Z\" or an offset \u00b1hh:mm after the time"},
      {"2026-01-02T03:04:05.5", "expected \"Z\" or an offset"},
      {"2026-01-02T03:04:05.Z", "expected digits after \".\""},
      {"2026-01-02T03:04:05,5Z", "expected the form"},
      {"2026-01-02T03:04:05ZZ", "expected the form"},
      {"2026-01-02T03:04:05Z ", "expected the form"},
      {"2026-01-02T03:04:05UTC", "expected the form"},
      {"2026-01-02T03:04:05+0100", "expected the form"},
      {"2026-01-02T03:04:05+01", "expected the form"},
      {"2026-01-02T03:04:05+1:00", "expected the form"},
      {"26-01-02T03:04:05Z", "expected the form"},
      {"+2026-01-02T03:04:05Z", "expected the form"},
      {"2026-1-02T03:04:05Z", "expected the form"},
      {"2026-01-02T3:04:05Z", "expected the form"},
      {"2026-01-02T03:04Z", "expected the form"},
      {"2026-01-02", "expected the form"},
      {"2026-01-02T03:04:05+24:00", "expected an offset from -23:59 to +23:59"},
      {"2026-01-02T03:04:05-01:60", "expected an offset from -23:59 to +23:59"},
      {"2026-13-01T00:00:00Z", "expected a month from 01 to 12, found 13"},
      {"2026-00-01T00:00:00Z", "expected a month from 01 to 12, found 00"},
      {"2026-02-29T00:00:00Z", "day 29 is out of range for 2026-02"},
      {"2026-04-31T00:00:00Z", "day 31 is out of range for 2026-04"},
      {"2026-01-00T00:00:00Z", "day 00 is out of range for 2026-01"},
      {"2026-01-02T24:00:00Z", "expected a time from 00:00:00 to 23:59:59"},
      {"2026-01-02T23:60:00Z", "expected a time from 00:00:00 to 23:59:59"},
      {"2026-01-02T23:59:61Z", "expected a time from 00:00:00 to 23:59:59"},
      {"2026-01-02T23:59:60Z", "expected second 60 only at 23:59:60 UTC on the last day of a month"},
      {"2016-12-31T23:58:60Z", "expected second 60 only at 23:59:60 UTC"},
      {"2016-12-31T23:59:60+01:00", "expected second 60 only at 23:59:60 UTC"},  // 22:59:60 UTC
      {"0001-01-01T00:00:00Z", "expected an instant from 1677-09-21 to 2262-04-11"},
      {"9999-12-31T23:59:59Z", "expected an instant from 1677-09-21 to 2262-04-11"},
      {"2262-04-11T23:47:16.854775808Z", "expected an instant from"},
      {"1677-09-21T00:12:43.145224191Z", "expected an instant from"},
      {"1677-09-21T00:00:00Z", "expected an instant from"},
      {"1677-09-20T23:12:43.145224191-01:00", "expected an instant from"},
      {"2262-04-12T00:47:16.854775808+01:00", "expected an instant from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(parse_rfc3339(c.text), FailsWith(HasSubstr(std::string(c.expected))));
  }
}

TEST(ParseRfc3339, ShowsTheTextQuotedAndClippedInItsMessage) {
  EXPECT_THAT(parse_rfc3339("2026-01-02T03:04:05"),
              FailsWith("invalid timestamp \"2026-01-02T03:04:05\": expected \"Z\" or an offset \u00b1hh:mm "
                        "after the time"));
  EXPECT_THAT(parse_rfc3339("\"\n"),
              FailsWith(HasSubstr("invalid timestamp \"\\\"\\n\": expected the form")));
  EXPECT_THAT(parse_rfc3339(std::string(100, '9')),
              FailsWith(HasSubstr("\"" + std::string(48, '9') + "\"\u2026: expected the form")));
}

}  // namespace
}  // namespace tav::time
