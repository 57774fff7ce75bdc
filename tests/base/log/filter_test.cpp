#include "base/log/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string_view>
#include <vector>

#include "testing/result_matchers.h"

namespace tav::log {
namespace {

using tav::testing::FailsWith;
using ::testing::HasSubstr;

Filter parsed(std::string_view text) {
  auto filter = Filter::parse(text);
  EXPECT_TRUE(filter.has_value()) << text;
  return filter ? std::move(filter).value() : Filter();
}

TEST(FilterParse, ReadsLevelsTargetsAndTheirOrder) {
  struct Case {
    std::string_view text;
    std::vector<Directive> directives;
  };
  const Case cases[] = {
      {"info", {{"", Level::kInfo}}},
      {"WARN", {{"", Level::kWarn}}},
      {"Off", {{"", Level::kOff}}},
      {"3", {{"", Level::kInfo}}},
      {"0", {{"", Level::kOff}}},
      {"warn,tav_runner=debug", {{"tav_runner", Level::kDebug}, {"", Level::kWarn}}},
      {"tavolin_agent::service=trace", {{"tavolin_agent::service", Level::kTrace}}},
      {"tav_runner::proxy", {{"tav_runner::proxy", Level::kTrace}}},
      {"my-crate=error", {{"my-crate", Level::kError}}},
      // The longest target comes first whatever the order of the text.
      {"a=info,a::bb=warn,a::b=debug",
       {{"a::bb", Level::kWarn}, {"a::b", Level::kDebug}, {"a", Level::kInfo}}},
      // Of two directives for one target the later wins, for bare levels as well.
      {"info,debug", {{"", Level::kDebug}}},
      {"a=info,a=warn", {{"a", Level::kWarn}}},
      {",,info,", {{"", Level::kInfo}}},
      {"", {}},
      {",", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text).directives(), c.directives);
  }
}

TEST(FilterParse, RejectsBadDirectivesNamingThem) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"info,foo=loud",
       "invalid log directive \"foo=loud\": unknown level \"loud\", expected one of trace, debug, info, "
       "warn, error, off"},
      {"a=", "unknown level \"\""},
      {"a=b=c", "unknown level \"b=c\""},
      {"a=6", "unknown level \"6\""},
      {"=info", "invalid log directive \"=info\": expected a level or a target"},
      {"info ", "invalid log directive \"info \": a target holds only letters"},
      {" info", "a target holds only letters"},
      {"tav runner=info", "a target holds only letters"},
      {"caf\xc3\xa9=info", "a target holds only letters"},
      {"\xff", "a target holds only letters"},
      {"foo[span]=debug", "span and field filters are not supported"},
      {"foo{x=1}", "span and field filters are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Filter::parse(c.text), FailsWith(HasSubstr(std::string(c.message))));
  }
}

TEST(Filter, LongestCoveringTargetDecides) {
  const Filter filter = parsed("warn,tavolin_agent=info,tavolin_agent::service=trace,tav_runner::proxy=off");
  struct Case {
    std::string_view target;
    Level level;
    bool shown;
  };
  const Case cases[] = {
      {"tavolin_agent", Level::kInfo, true},
      {"tavolin_agent", Level::kDebug, false},
      {"tavolin_agent::service", Level::kTrace, true},
      {"tavolin_agent::service::inner", Level::kTrace, true},
      {"tavolin_agent::cases", Level::kInfo, true},
      {"tavolin_agent::cases", Level::kDebug, false},
      // A directive covers the module paths below it, not every name that starts with it.
      {"tavolin_agentx", Level::kInfo, false},
      {"tavolin_agentx", Level::kWarn, true},
      {"tavolin_agent::servicex", Level::kDebug, false},
      {"tav_runner::proxy", Level::kError, false},
      {"tav_runner::proxy::conn", Level::kError, false},
      {"tav_runner", Level::kError, true},
      {"chromium", Level::kWarn, true},
      {"chromium", Level::kInfo, false},
      {"chromium", Level::kOff, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << " at " << level_name(c.level));
    EXPECT_EQ(filter.is_enabled(c.target, c.level), c.shown);
  }
}

TEST(Filter, WithoutACoveringDirectiveShowsNothing) {
  EXPECT_EQ(Filter().level_for("tavolin_agent"), Level::kOff);
  EXPECT_FALSE(Filter().is_enabled("tavolin_agent", Level::kError));

  const Filter proxy_only = parsed("tav_runner::proxy=debug");
  EXPECT_TRUE(proxy_only.is_enabled("tav_runner::proxy", Level::kDebug));
  EXPECT_FALSE(proxy_only.is_enabled("tavolin_agent", Level::kError));
  EXPECT_FALSE(proxy_only.is_enabled("tav_runner", Level::kError));
}

TEST(FilterFromVariable, UsesTheValueAloneOrFallsBackToTheDefault) {
  struct Case {
    std::optional<std::string_view> value;
    std::string_view default_directives;
    std::vector<Directive> directives;
  };
  const Case cases[] = {
      {std::nullopt, "info", {{"", Level::kInfo}}},
      {std::nullopt, "warn", {{"", Level::kWarn}}},
      // A valid value replaces the default entirely: nothing of it is added.
      {"debug", "warn", {{"", Level::kDebug}}},
      {"tav_runner::proxy=debug", "info", {{"tav_runner::proxy", Level::kDebug}}},
      // Set but empty: no directive at all, so nothing is shown.
      {"", "info", {}},
      // One bad directive discards the whole value.
      {"debug,foo=loud", "warn", {{"", Level::kWarn}}},
      {"\xff\xfe", "info", {{"", Level::kInfo}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(filter_from_variable(c.value, c.default_directives).directives(), c.directives);
  }
}

TEST(LogFilter, ReadsTavolinLogFromTheEnvironment) {
  ASSERT_EQ(::setenv("TAVOLIN_LOG", "chromium=trace", 1), 0);
  EXPECT_EQ(log_filter("info").directives(), (std::vector<Directive>{{"chromium", Level::kTrace}}));
  ASSERT_EQ(::unsetenv("TAVOLIN_LOG"), 0);
  EXPECT_EQ(log_filter("info").directives(), (std::vector<Directive>{{"", Level::kInfo}}));
}

}  // namespace
}  // namespace tav::log
