#include "agent/usage/totals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::agent::usage {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::int64_t kTotalsTen = 1'700'000'000 / 3600 * 3600;  // some hour, "10:00"

TEST(HourStart, RoundsDownAlsoBeforeTheEpoch) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0},
                                                         {3599, 0},
                                                         {3600, 3600},
                                                         {-1, -3600},
                                                         {-3600, -3600},
                                                         {-3601, -7200},
                                                         {kTotalsTen + 1, kTotalsTen}};
  for (const auto& [time, start] : cases) {
    SCOPED_TRACE(time);
    EXPECT_EQ(hour_start(time), start);
  }
}

ProductMatcher word_matcher() {
  auto matcher = compile_products({{"Word", {"winword.exe"}}}, wire::UnmappedPolicy::Drop);
  EXPECT_TRUE(matcher);
  return matcher.value();
}

TEST(AggregateSrumHours, GroupsRowsByHourAndProduct) {
  const std::string word = "\\Device\\HarddiskVolume3\\Office\\WINWORD.EXE";
  const auto at = [](std::int64_t seconds) { return static_cast<double>(seconds); };
  const std::vector<SrumRow> rows = {
      {100, 250, word, at(kTotalsTen + 10)},           // active capped at focus
      {100, std::nullopt, word, at(kTotalsTen + 20)},  // no input: nothing active
      {-5, 10, word, at(kTotalsTen + 3599)},           // negative focus adds nothing
      {7, 7, word, at(kTotalsTen + 3600)},             // the next hour
      {50, 50, "notepad.exe", at(kTotalsTen)},         // no product
      {50, 50, word, 0},                               // no time
      {50, 50, word, std::nan("")},                    // no time
      {50, 50, word, -at(kTotalsTen)},                 // no time
  };
  EXPECT_THAT(aggregate_srum_hours(rows, word_matcher()),
              ::testing::ElementsAre(HourBucket{"Word", kTotalsTen, 200, 100},
                                     HourBucket{"Word", kTotalsTen + 3600, 7, 7}));
}

TEST(FoldHours, FoldsEachCompleteHourOnceComparingWithTheLastHourOnEntry) {
  State state;
  const std::vector<HourBucket> buckets = {
      {"A", kTotalsTen, 60, 30}, {"B", kTotalsTen, 10, 5}, {"A", kTotalsTen + 3600, 100, 50}};
  // At 11:20 only 10:00 is complete: both products of it are folded.
  EXPECT_EQ(fold_hours(state, buckets, std::chrono::seconds(kTotalsTen + 3600 + 1200)), 2U);
  EXPECT_EQ(state.last_hour, kTotalsTen);
  EXPECT_EQ(state.apps["A"], (Totals{30, 60}));
  // At 12:05 the same list folds only 11:00.
  EXPECT_EQ(fold_hours(state, buckets, std::chrono::seconds(kTotalsTen + 7200 + 300)), 1U);
  EXPECT_EQ(state.last_hour, kTotalsTen + 3600);
  EXPECT_EQ(state.apps["A"], (Totals{80, 160}));
  // Nothing new: unchanged.
  EXPECT_EQ(fold_hours(state, buckets, std::chrono::seconds(kTotalsTen + 7200 + 300)), 0U);
  EXPECT_EQ(state.last_hour, kTotalsTen + 3600);
  // Before 1970 nothing is complete.
  State empty;
  EXPECT_EQ(fold_hours(empty, {{"A", -7200, 1, 1}}, std::nullopt), 1U);
  EXPECT_EQ(empty.last_hour, -7200);
}

TEST(FoldHours, ASumBeyondTheLargestNumberLeavesTheTotalFinite) {
  State state;
  state.apps["A"] = Totals{1.7e308, 1.7e308};
  state.last_hour = kTotalsTen - 3600;
  EXPECT_EQ(fold_hours(state, {{"A", kTotalsTen, 1e308, 1e308}}, std::chrono::seconds(kTotalsTen + 7200)),
            1U);
  EXPECT_TRUE(std::isfinite(state.apps["A"].active_s));
  EXPECT_EQ(state.apps["A"], (Totals{1.7e308, 1.7e308}));
}

TEST(AddWebSeconds, AddsOnlyPositiveAmountsThatKeepTheTotalFinite) {
  State state;
  EXPECT_TRUE(add_web_seconds(state, "a.com", 60));
  EXPECT_TRUE(add_web_seconds(state, "a.com", 0.5));
  EXPECT_FALSE(add_web_seconds(state, "b.com", 0));
  EXPECT_FALSE(add_web_seconds(state, "b.com", -3));
  EXPECT_FALSE(add_web_seconds(state, "b.com", std::nan("")));
  EXPECT_FALSE(add_web_seconds(state, "b.com", std::numeric_limits<double>::infinity()));
  EXPECT_EQ(state.web, (std::map<std::string, double>{{"a.com", 60.5}}));
  state.web["big"] = 1.7e308;
  EXPECT_FALSE(add_web_seconds(state, "big", 1.7e308));
  EXPECT_EQ(state.web["big"], 1.7e308);
}

class UsageFile : public tav::testing::TempDirTest {
 protected:
  std::filesystem::path file() const { return root_ / "state" / "usage.json"; }
};

TEST_F(UsageFile, AMissingFileIsAnEmptyStateAndTheFirstSaveCreatesTheFolder) {
  EXPECT_THAT(load_usage_state(file()), HasValue(State{}));
  State state;
  state.apps["Word \"2019\" \\ é"] = Totals{300, 3600.5};
  state.web["b.com"] = 1e16;
  state.web["a.com"] = 0.00001;
  state.web["c.com"] = 0.000001;
  state.last_hour = kTotalsTen;
  ASSERT_TRUE(save_usage_state(state, file()));
  EXPECT_EQ(read("state/usage.json"),
            "{\n"
            "  \"apps\": {\n"
            "    \"Word \\\"2019\\\" \\\\ é\": {\n"
            "      \"active_s\": 300.0,\n"
            "      \"foreground_s\": 3600.5\n"
            "    }\n"
            "  },\n"
            "  \"web\": {\n"
            "    \"a.com\": 0.00001,\n"
            "    \"b.com\": 1e16,\n"
            "    \"c.com\": 1e-6\n"
            "  },\n"
            "  \"last_hour\": " +
                std::to_string(kTotalsTen) + "\n}");
  EXPECT_THAT(load_usage_state(file()), HasValue(state));
#ifndef _WIN32
  // Windows files have no such modes: there the file's own access list keeps others out.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(UsageFile, AnEmptyStateIsWrittenWithEmptyMapsAndNull) {
  ASSERT_TRUE(save_usage_state(State{}, file()));
  EXPECT_EQ(read("state/usage.json"), "{\n  \"apps\": {},\n  \"web\": {},\n  \"last_hour\": null\n}");
}

TEST_F(UsageFile, ReadsWhatTheFormatAllowsAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<State> state;  // none: refused
  } cases[] = {
      {R"({"apps":{},"web":{}})", State{}},
      {R"({"apps":{},"web":{},"last_hour":null,"extra":[1]})", State{}},
      {R"({"apps":{"A":{"active_s":1,"foreground_s":2}},"web":{"x":1,"x":5}})",
       State{{{"A", {1, 2}}}, {{"x", 5}}, std::nullopt}},
      {R"({"apps":{"A":{"active_s":1,"foreground_s":2},"A":{"active_s":3,"foreground_s":4}},"web":{}})",
       State{{{"A", {3, 4}}}, {}, std::nullopt}},
      {R"({"web":{}})", std::nullopt},
      {R"({"apps":{}})", std::nullopt},
      {R"({"apps":{},"web":{},"web":{}})", std::nullopt},
      {R"({"apps":{"A":{"active_s":1,"active_s":1,"foreground_s":2}},"web":{}})", std::nullopt},
      {R"({"apps":{"A":{"active_s":1}},"web":{}})", std::nullopt},
      {R"({"apps":{},"web":{"x":"1"}})", std::nullopt},
      {R"({"apps":{},"web":{},"last_hour":1.5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write("state/usage.json", c.text);
    auto loaded = load_usage_state(file());
    if (c.state) {
      EXPECT_THAT(loaded, HasValue(*c.state));
    } else {
      EXPECT_FALSE(loaded);
    }
  }
}

TEST_F(UsageFile, ACorruptFileFailsWithTheReadersMessageAndIsKeptAside) {
  write("state/usage.json", "{\"apps\": {}, \"web\": {}, \"web\": {}}");
  EXPECT_THAT(load_usage_state(file()), FailsWith(HasSubstr("duplicate field `web`")));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(read("state/usage.json.corrupt"), "{\"apps\": {}, \"web\": {}, \"web\": {}}");
}

}  // namespace
}  // namespace tav::agent::usage
