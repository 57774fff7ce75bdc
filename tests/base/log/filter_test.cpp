/*
 * Checks how log directives are parsed and how the resulting filter decides what is shown.
 * `Filter::parse` turns comma-separated text into a list ordered by target length, and `level_for`
 * and `is_enabled` answer from the directive that covers a target most closely.
 * `filter_from_variable` chooses between a given value and the default text, and `log_filter` does
 * the same with the value of an environment variable. Most checks compare the directive list
 * itself, so its order is part of what is tested.
 */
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

// The helper returns a value, so it cannot use a fatal assertion. A failed parse is recorded and
// gives a filter without directives, which lets the calling test go on.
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
  // Level names are read in either case and digits stand for levels too, with 0 as off and 3 as
  // info. A target without a level gets trace. A bare level sorts behind named targets, so
  // `warn,tav_runner=debug` lists `tav_runner` first. Empty pieces between commas are skipped.
  const Case cases[] = {
      {"info", {{"", Level::Info}}},
      {"WARN", {{"", Level::Warn}}},
      {"Off", {{"", Level::Off}}},
      {"3", {{"", Level::Info}}},
      {"0", {{"", Level::Off}}},
      {"warn,tav_runner=debug", {{"tav_runner", Level::Debug}, {"", Level::Warn}}},
      {"tavolin_agent::service=trace", {{"tavolin_agent::service", Level::Trace}}},
      {"tav_runner::proxy", {{"tav_runner::proxy", Level::Trace}}},
      {"my-crate=error", {{"my-crate", Level::Error}}},
      // The longest target comes first whatever the order of the text.
      {"a=info,a::bb=warn,a::b=debug", {{"a::bb", Level::Warn}, {"a::b", Level::Debug}, {"a", Level::Info}}},
      // Of two directives for one target the later wins, for bare levels as well.
      {"info,debug", {{"", Level::Debug}}},
      {"a=info,a=warn", {{"a", Level::Warn}}},
      {",,info,", {{"", Level::Info}}},
      {"", {}},
      {",", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text).directives(), c.directives);
  }
}

// One bad piece fails the whole text, even after a good one such as `info`.
TEST(FilterParse, RejectsBadDirectivesNamingThem) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // A piece is split at its first `=`, so `a=b=c` has the level `b=c`. Spaces are not trimmed:
  // `info ` is no level name, is then taken as a target and fails on the space.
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
  // The directives run from general to specific, so each target below may be covered by several of
  // them and the longest must win.
  const Filter filter = parsed("warn,tavolin_agent=info,tavolin_agent::service=trace,tav_runner::proxy=off");
  struct Case {
    std::string_view target;
    Level level;
    bool shown;
  };
  // For example, `tavolin_agent::servicex` is not below `tavolin_agent::service`, so it falls back
  // to `tavolin_agent=info` and its debug message is hidden. `tavolin_agentx` falls back further,
  // to the bare `warn`. A message whose own level is off is not shown even where warnings are.
  const Case cases[] = {
      {"tavolin_agent", Level::Info, true},
      {"tavolin_agent", Level::Debug, false},
      {"tavolin_agent::service", Level::Trace, true},
      {"tavolin_agent::service::inner", Level::Trace, true},
      {"tavolin_agent::cases", Level::Info, true},
      {"tavolin_agent::cases", Level::Debug, false},
      // A directive covers the module paths below it, not every name that starts with it.
      {"tavolin_agentx", Level::Info, false},
      {"tavolin_agentx", Level::Warn, true},
      {"tavolin_agent::servicex", Level::Debug, false},
      {"tav_runner::proxy", Level::Error, false},
      {"tav_runner::proxy::conn", Level::Error, false},
      {"tav_runner", Level::Error, true},
      {"chromium", Level::Warn, true},
      {"chromium", Level::Info, false},
      {"chromium", Level::Off, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << " at " << level_name(c.level));
    EXPECT_EQ(filter.is_enabled(c.target, c.level), c.shown);
  }
}

// With no bare level there is nothing to fall back on. A directive does not reach up to its parent
// either: `tav_runner::proxy=debug` leaves `tav_runner` silent even for errors.
TEST(Filter, WithoutACoveringDirectiveShowsNothing) {
  EXPECT_EQ(Filter().level_for("tavolin_agent"), Level::Off);
  EXPECT_FALSE(Filter().is_enabled("tavolin_agent", Level::Error));

  const Filter proxy_only = parsed("tav_runner::proxy=debug");
  EXPECT_TRUE(proxy_only.is_enabled("tav_runner::proxy", Level::Debug));
  EXPECT_FALSE(proxy_only.is_enabled("tavolin_agent", Level::Error));
  EXPECT_FALSE(proxy_only.is_enabled("tav_runner", Level::Error));
}

TEST(FilterFromVariable, UsesTheValueAloneOrFallsBackToTheDefault) {
  struct Case {
    std::optional<std::string_view> value;
    std::string_view default_directives;
    std::vector<Directive> directives;
  };
  // An unset variable and an empty one are different cases: only the first brings in the default.
  const Case cases[] = {
      {std::nullopt, "info", {{"", Level::Info}}},
      {std::nullopt, "warn", {{"", Level::Warn}}},
      // A valid value replaces the default entirely: nothing of it is added.
      {"debug", "warn", {{"", Level::Debug}}},
      {"tav_runner::proxy=debug", "info", {{"tav_runner::proxy", Level::Debug}}},
      // Set but empty: no directive at all, so nothing is shown.
      {"", "info", {}},
      // One bad directive discards the whole value.
      {"debug,foo=loud", "warn", {{"", Level::Warn}}},
      {"\xff\xfe", "info", {{"", Level::Info}}},
  };
  for (const auto& c : cases) {
    // The placeholder serves the trace alone; the call below still receives the empty optional.
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(filter_from_variable(c.value, c.default_directives).directives(), c.directives);
  }
}

TEST(LogFilter, ReadsTavolinLogFromTheEnvironment) {
  // The last argument makes the call replace a value that is already set, so the outcome does not
  // depend on the environment in which the tests run.
  ASSERT_EQ(::setenv("TAVOLIN_LOG", "chromium=trace", 1), 0);
  EXPECT_EQ(log_filter("info").directives(), (std::vector<Directive>{{"chromium", Level::Trace}}));
  // The variable is removed within the same process, so the next call gives the default only if
  // `log_filter` reads the environment anew.
  ASSERT_EQ(::unsetenv("TAVOLIN_LOG"), 0);
  EXPECT_EQ(log_filter("info").directives(), (std::vector<Directive>{{"", Level::Info}}));
}

}  // namespace
}  // namespace tav::log
