/*
 * Pins how cron_parse turns five-field text into one bit set per field, where bit n stands for
 * value n, and which message comes back when the text is refused. Expected sets are built with
 * bits and bit_range and compared whole, so a stray extra bit fails just as a missing one does.
 * The accepted and refused texts sit in tables whose rows run under a trace of their text, which
 * names the row in a failure. The last test goes one level down and calls cron_value with field
 * specs built by hand.
 */
#include "spec/rules/cron.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using ::tav::testing::FailsWith;

// Sets one bit per listed value: {0, 15} gives 1 + 32768 = 0x8001. The one is widened to 64 bits
// before the shift, because minutes reach 59 and shifting a 32-bit int that far is undefined.
// Values have to stay within 0 to 63; order and duplicates make no difference.
std::uint64_t bits(std::initializer_list<int> values) {
  std::uint64_t set = 0;
  for (int value : values) set |= std::uint64_t{1} << value;
  return set;
}

// Both ends are included, so (1, 5) sets bits 1 to 5, which is 0x3E. With first above last the
// loop does not run and the set is empty.
std::uint64_t bit_range(int first, int last) {
  std::uint64_t set = 0;
  for (int value = first; value <= last; ++value) set |= std::uint64_t{1} << value;
  return set;
}

TEST(CronParse, EveryQuarterHour) {
  auto schedule = cron_parse("*/15 * * * *");
  // value() is read right after this, so the test has to stop here if parsing failed.
  ASSERT_TRUE(schedule.has_value());
  EXPECT_EQ(schedule.value().minutes, bits({0, 15, 30, 45}));
  EXPECT_EQ(schedule.value().hours, bit_range(0, 23));
  EXPECT_EQ(schedule.value().days_of_month, bit_range(1, 31));
  EXPECT_EQ(schedule.value().months, bit_range(1, 12));
  EXPECT_EQ(schedule.value().days_of_week, bit_range(0, 6));
  EXPECT_TRUE(schedule.value().day_of_month_star);
  EXPECT_TRUE(schedule.value().day_of_week_star);
}

// Sunday may be written 0 or 7 and both land on bit 0, so 0-7 yields the same seven bits as a
// star. A start with a step but no end runs on to the top of the field: 5/15 gives 5, 20, 35, 50.
// With an end, 10-20/5 stops at 20 and includes it.
TEST(CronParse, SelectsTheValuesOfEachForm) {
  const struct {
    std::string text;
    std::uint64_t minutes;
    std::uint64_t days_of_week;
  } cases[] = {
      {"0 9 * * MON-FRI", bits({0}), bit_range(1, 5)},
      {"0 9 * * mon-fri", bits({0}), bit_range(1, 5)},
      {"0 0 * * 7", bits({0}), bits({0})},
      {"0 0 * * 0-7", bits({0}), bit_range(0, 6)},
      {"0 0 * * sun,Sat", bits({0}), bits({0, 6})},
      {"*/59 * * * *", bits({0, 59}), bit_range(0, 6)},
      {"5/15 * * * *", bits({5, 20, 35, 50}), bit_range(0, 6)},
      {"10-20/5 * * * *", bits({10, 15, 20}), bit_range(0, 6)},
      {"+5 * * * *", bits({5}), bit_range(0, 6)},
      {"1,2,3-4 * * * *", bits({1, 2, 3, 4}), bit_range(0, 6)},
      {"\t 0  0\t* *\t*  ", bits({0}), bit_range(0, 6)},
      {"0\u00a00\u20031 * *", bits({0}), bit_range(0, 6)},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    auto schedule = cron_parse(entry.text);
    // The streamed part is evaluated only when the assertion fails, which is when there is an
    // error to read.
    ASSERT_TRUE(schedule.has_value()) << schedule.error().text();
    EXPECT_EQ(schedule.value().minutes, entry.minutes);
    EXPECT_EQ(schedule.value().days_of_week, entry.days_of_week);
  }
}

TEST(CronParse, MonthNamesAndStarFlags) {
  auto january = cron_parse("0 0 1 jan *");
  ASSERT_TRUE(january.has_value());
  EXPECT_EQ(january.value().months, bits({1}));
  EXPECT_FALSE(january.value().day_of_month_star);

  // Selecting every day another way is not the star: day-of-month and day-of-week then both count.
  auto every_day = cron_parse("0 0 1-31/1 * */1");
  ASSERT_TRUE(every_day.has_value());
  EXPECT_EQ(every_day.value().days_of_month, bit_range(1, 31));
  EXPECT_FALSE(every_day.value().day_of_month_star);
  EXPECT_FALSE(every_day.value().day_of_week_star);
}

// Several rows hold more than one fault and fix which is reported. x/y complains about the step
// before the value, and x-y about the lower end first. Ranges split at the first dash, so -5 has
// an empty lower end and 1-5-7 leaves "5-7" as the upper one. SAT-SUN becomes 6-0 before the order
// is checked, as SUN means 0 and not 7.
TEST(CronParse, RefusesWithTheFirstFault) {
  // The two largest numbers straddle the 32-bit unsigned limit: 4294967295 still parses and fails
  // on range, while 4294967296 does not parse and is an invalid value. For minutes the step limit
  // lies between 59, accepted above, and 60, refused here.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 0"},
      {" \t ", "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 0"},
      {"* * * *", "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 4"},
      {"0 * * * * *",
       "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got 6"},
      {"0 0 * * SAT-SUN", "range 6-0 is inverted in day-of-week field"},
      {"0 0 1 January *", "invalid month value \"January\""},
      {"60 * * * *", "minute value 60 out of range 0..=59"},
      {"0 0 0 * *", "day-of-month value 0 out of range 1..=31"},
      {"0 0 * 13 *", "month value 13 out of range 1..=12"},
      {"0 0 * * 8", "day-of-week value 8 out of range 0..=7"},
      {"*/0 * * * *", "step 0 out of range in minute field"},
      {"*/60 * * * *", "step 60 out of range in minute field"},
      {"0 */24 * * *", "step 24 out of range in hour field"},
      {"x/y * * * *", "invalid step \"y\" in minute field"},
      {"*/ * * * *", "invalid step \"\" in minute field"},
      {"*/+ * * * *", "invalid step \"+\" in minute field"},
      {"*/-1 * * * *", "invalid step \"-1\" in minute field"},
      {"*/1/2 * * * *", "invalid step \"1/2\" in minute field"},
      {"1,,2 * * * *", "invalid minute field \"1,,2\""},
      {"1, * * * *", "invalid minute field \"1,\""},
      {",1 * * * *", "invalid minute field \",1\""},
      {"-5 * * * *", "invalid minute value \"\""},
      {"5- * * * *", "invalid minute value \"\""},
      {"x-y * * * *", "invalid minute value \"x\""},
      {"MON * * * *", "invalid minute value \"MON\""},
      {"4294967296 * * * *", "invalid minute value \"4294967296\""},
      {"4294967295 * * * *", "minute value 4294967295 out of range 0..=59"},
      {"0 0 * * monday", "invalid day-of-week value \"monday\""},
      {"0 0 * * M\u00d6N", "invalid day-of-week value \"M\u00d6N\""},
      {"1-5-7 * * * *", "invalid minute value \"5-7\""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(cron_parse(entry.text), FailsWith(entry.message));
  }
}

// The spec passed in decides whether a name is legal. dEc gives 12 with the month list, in
// whatever case it is written, while hour has an empty list and refuses the same name. A leading
// plus and zero are read as plain decimal, so +07 is 7.
TEST(CronValue, NamesOnlyInTheirOwnFields) {
  const CronFieldSpec month{.name = "month", .smallest = 1, .largest = 12, .names = cron_month_names()};
  const CronFieldSpec hour{.name = "hour", .smallest = 0, .largest = 23, .names = {}};
  EXPECT_THAT(cron_value("dEc", month), ::tav::testing::HasValue(12u));
  EXPECT_THAT(cron_value("DEC", hour), FailsWith("invalid hour value \"DEC\""));
  EXPECT_THAT(cron_value("+07", hour), ::tav::testing::HasValue(7u));
}

}  // namespace
}  // namespace tav::spec
