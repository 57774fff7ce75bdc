/*
 * Drives the log output from the filter to the finished line, mostly through a MemorySink that
 * keeps the lines for the test to compare. LineFormatter is called directly with hand-made events,
 * so time and level are fixed. The LogOutput tests install a filter and sink and then log through
 * logger(), while the InitLogging test captures the real standard error. The installed output is
 * shared by the whole process, so whoever installs one has to uninstall it before the next test.
 */
#include "base/log/output.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "testing/memory_log_sink.h"

namespace tav::log {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

using tav::testing::MemorySink;

// Counts how often it is formatted, to show that a disabled event formats nothing.
struct Counted {
  // Points to a counter owned by the test, so that a count made through a const reference still
  // reaches it.
  int* formats;
};

}  // namespace
}  // namespace tav::log

// A specialization has to stand in a namespace that encloses fmt, so tav::log is closed above and
// reopened below. The base class supplies parse().
template <>
struct fmt::formatter<tav::log::Counted> : fmt::formatter<std::string_view> {
  auto format(const tav::log::Counted& counted, fmt::format_context& ctx) const {
    ++*counted.formats;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace tav::log {
namespace {

class LogOutput : public ::testing::Test {
 protected:
  void TearDown() override { uninstall_output_for_test(); }

  // The test and the installed output share the returned sink, so lines logged later show up in
  // it. If the directives do not parse, the expectation fails and an empty filter takes their
  // place, so value() is not called on a missing filter.
  std::shared_ptr<MemorySink> install(std::string_view directives, Colour colour = Colour::None) {
    auto filter = Filter::parse(directives);
    EXPECT_TRUE(filter.has_value());
    auto sink = std::make_shared<MemorySink>();
    install_output(filter ? std::move(filter).value() : Filter(), sink, colour);
    return sink;
  }
};

// log_msg keeps views of the target and the message, so both must outlive the returned event; the
// callers pass literals.
spdlog::details::log_msg event_at(std::chrono::system_clock::time_point time, std::string_view target,
                                  spdlog::level::level_enum level, std::string_view message) {
  // The source location and the thread id below are filled in although no expected line contains
  // them: a formatter that printed either would fail the comparison.
  spdlog::details::log_msg msg(spdlog::source_loc{"file.cpp", 7, "function"}, target, level, message);
  msg.time = time;
  msg.thread_id = 4242;
  return msg;
}

TEST(LineFormatter, WritesTimeLevelTargetAndMessage) {
  using namespace std::chrono;
  // 2026-01-02T03:04:05.123456789Z
  const system_clock::time_point time =
      sys_days(year(2026) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + nanoseconds(123456789);
  struct Case {
    spdlog::level::level_enum level;
    Colour colour;
    std::string_view line;
  };
  // The nanoseconds are cut to six digits, .123456789 to .123456. Level names are right-aligned to
  // five characters, hence the two spaces before INFO, and critical shares the name ERROR. With
  // colour, the padding space lies inside the coloured part.
  const Case cases[] = {
      {spdlog::level::trace, Colour::None,
       "2026-01-02T03:04:05.123456Z TRACE tav_runner::proxy: hello n=1\n"},
      {spdlog::level::debug, Colour::None,
       "2026-01-02T03:04:05.123456Z DEBUG tav_runner::proxy: hello n=1\n"},
      {spdlog::level::info, Colour::None, "2026-01-02T03:04:05.123456Z  INFO tav_runner::proxy: hello n=1\n"},
      {spdlog::level::warn, Colour::None, "2026-01-02T03:04:05.123456Z  WARN tav_runner::proxy: hello n=1\n"},
      {spdlog::level::err, Colour::None, "2026-01-02T03:04:05.123456Z ERROR tav_runner::proxy: hello n=1\n"},
      {spdlog::level::critical, Colour::None,
       "2026-01-02T03:04:05.123456Z ERROR tav_runner::proxy: hello n=1\n"},
      {spdlog::level::warn, Colour::Ansi,
       "\x1b[2m2026-01-02T03:04:05.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
       "\x1b[2mtav_runner::proxy\x1b[0m\x1b[2m:\x1b[0m hello n=1\n"},
      {spdlog::level::err, Colour::Ansi,
       "\x1b[2m2026-01-02T03:04:05.123456Z\x1b[0m \x1b[31mERROR\x1b[0m "
       "\x1b[2mtav_runner::proxy\x1b[0m\x1b[2m:\x1b[0m hello n=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    spdlog::memory_buf_t out;
    LineFormatter(c.colour).format(event_at(time, "tav_runner::proxy", c.level, "hello n=1"), out);
    EXPECT_EQ(std::string_view(out.data(), out.size()), c.line);
  }
}

// One microsecond before the epoch must round down to the previous second and day, giving
// 23:59:59.999999 of 1969; rounding toward zero would leave a negative fraction.
TEST(LineFormatter, WritesTimesBeforeTheEpochAndAtMidnight) {
  using namespace std::chrono;
  // Both events go into the same buffer, which also shows that format() appends and does not clear
  // what is there.
  spdlog::memory_buf_t out;
  LineFormatter(Colour::None)
      .format(event_at(system_clock::time_point(-1us), "t", spdlog::level::info, "m"), out);
  LineFormatter(Colour::None)
      .format(event_at(sys_days(year(2024) / 2 / 29), "t", spdlog::level::info, "m"), out);
  EXPECT_EQ(std::string_view(out.data(), out.size()),
            "1969-12-31T23:59:59.999999Z  INFO t: m\n"
            "2024-02-29T00:00:00.000000Z  INFO t: m\n");
}

TEST_F(LogOutput, ShowsWhatTheFilterLetsThroughPerTarget) {
  // The reference is taken before an output exists and used again after install(), so a logger
  // must follow an output that is installed later.
  spdlog::logger& made_before = logger("tav_runner::page::files");
  made_before.warn("before any output");
  // A directive for tav_runner also covers tav_runner::page::files below it. tavolin_agent has no
  // directive and falls under the plain warn, and off silences even errors.
  const auto sink = install("warn,tav_runner=debug,chromium=off");

  made_before.debug("a download n={}", 2);
  logger("tav_runner::proxy").debug("denied host={}", "example.com");
  logger("tav_runner::proxy").trace("not shown");
  logger("tavolin_agent::service").info("not shown");
  logger("tavolin_agent::service").warn("check-in failed");
  logger("chromium").error("not shown");

  const auto line = [](std::string_view level_and_rest) {
    return MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z " +
                        std::string(level_and_rest) + "\n");
  };
  // ElementsAre fixes the number and order of lines, so a line that should have been filtered out,
  // or the early warning, would fail here.
  EXPECT_THAT(sink->lines(), ElementsAre(line("DEBUG tav_runner::page::files: a download n=2"),
                                         line("DEBUG tav_runner::proxy: denied host=example.com"),
                                         line(" WARN tavolin_agent::service: check-in failed")));
}

TEST_F(LogOutput, DisabledEventsAreNeverFormatted) {
  int formats = 0;
  // Without an output even an error must not reach the formatter.
  logger("tavolin_agent::live").error("{}", Counted{&formats});
  EXPECT_EQ(formats, 0) << "no output installed";

  const auto sink = install("info");
  logger("tavolin_agent::live").debug("{}", Counted{&formats});
  logger("tavolin_agent::live").trace("{}", Counted{&formats});
  EXPECT_EQ(formats, 0);
  EXPECT_THAT(sink->lines(), IsEmpty());

  logger("tavolin_agent::live").info("{}", Counted{&formats});
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(sink->lines().size(), 1u);
}

TEST_F(LogOutput, AnEmptyFilterShowsNothing) {
  const auto sink = install("");
  logger("tavolin_agent").error("stopping");
  EXPECT_THAT(sink->lines(), IsEmpty());
}

// Addresses are compared, not names: the same target has to give the very same object.
TEST_F(LogOutput, KeepsOneLoggerPerTarget) {
  EXPECT_EQ(&logger("tav_desktop::client"), &logger("tav_desktop::client"));
  EXPECT_NE(&logger("tav_desktop::client"), &logger("tav_desktop::session"));
  EXPECT_EQ(logger("tav_desktop::client").name(), "tav_desktop::client");
}

// Runs init_logging with standard error sent to a file and returns what was written there.
std::string stderr_of_init_logging(const char* no_color, std::string_view default_directives) {
  std::FILE* capture = std::tmpfile();
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  // A null pointer means the variable is unset, which is a different case from set but empty.
  if (no_color) {
    ::setenv("NO_COLOR", no_color, 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
  ::unsetenv("TAVOLIN_LOG");

  init_logging(default_directives);
  logger("desktop_worker").info("worker ready");
  logger("tav_desktop::client").warn("worker slow");

  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::unsetenv("NO_COLOR");
  // The InitLogging test has no fixture to clean up, and this function runs several times, so it
  // removes the output itself.
  uninstall_output_for_test();
  std::string written;
  // The duplicated descriptor shares its file position with the capture, which therefore stands at
  // the end after the writes.
  std::rewind(capture);
  char buffer[512];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, capture)) written.append(buffer, n);
  std::fclose(capture);
  return written;
}

TEST(InitLogging, WritesToStandardErrorWithColoursUnlessNoColorIsSet) {
  struct Case {
    const char* no_color;
    bool colours;
  };
  // An empty NO_COLOR counts as unset and keeps the colours.
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_color ? c.no_color : "(unset)");
    const std::string written = stderr_of_init_logging(c.no_color, "warn");
    EXPECT_EQ(written.find("worker ready"), std::string::npos) << "info is below the default warn";
    EXPECT_NE(written.find("worker slow"), std::string::npos);
    EXPECT_EQ(written.find('\x1b') != std::string::npos, c.colours) << written;
  }
  // Colours are off here because escape codes between level, target and message would break up the
  // text searched for.
  EXPECT_NE(stderr_of_init_logging("1", "info").find(" INFO desktop_worker: worker ready\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tav::log
