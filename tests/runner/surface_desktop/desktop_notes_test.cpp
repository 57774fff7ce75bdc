#include "runner/surface/desktop_notes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tav::runner::surface {
namespace {

using desktop::protocol::Interrupt;
using desktop::protocol::Interruption;

const desktop::protocol::DesktopNow kDesktop{.usable = desktop::protocol::Usable::Active,
                                             .session = 2,
                                             .user = "tester",
                                             .screen = {.width = 1920, .height = 1080, .scale = 125}};
constexpr std::int64_t kStartMs = 1'700'000'000'000;

api::RunResult run_with_steps(api::RunOutcome outcome, std::optional<std::string> message) {
  api::RunResult result;
  result.result = outcome;
  result.message = std::move(message);
  result.started_at = time::Timestamp(std::chrono::milliseconds(kStartMs) + std::chrono::microseconds(700));
  api::Step first;
  first.name = "log in";
  first.offset_ms = 100;
  api::Step second;
  second.name = "search";
  second.offset_ms = 2000;
  api::Step skipped;
  skipped.name = "pay";
  skipped.offset_ms = 3000;
  skipped.result = api::StepOutcome::NotRun;
  result.steps = {first, second, skipped};
  return result;
}

TEST(DesktopNotes, AFailedRunWithoutInterruptionsGetsOnlyTheSessionLine) {
  auto result = run_with_steps(api::RunOutcome::Failed, "expected x");
  join_desktop_errors(result, {}, kDesktop);
  EXPECT_EQ(result.output, "desktop: session 2 (tester), 1920\u00d71080 at 125%\n");
  EXPECT_EQ(result.message, "expected x");
  EXPECT_EQ(result.result, api::RunOutcome::Failed);
}

TEST(DesktopNotes, APassedRunKeepsItsResultAndGetsALine) {
  auto result = run_with_steps(api::RunOutcome::Passed, std::nullopt);
  result.output = "abc";
  join_desktop_errors(result, {Interruption{.what = Interrupt::Locked, .at_ms = kStartMs + 2500}}, kDesktop);
  EXPECT_EQ(result.output, "abc\ndesktop: the session was locked during step \"search\"\n");
  EXPECT_EQ(result.result, api::RunOutcome::Passed);
}

TEST(DesktopNotes, AFailedRunTakesTheNotesAsItsMessageAndBecomesAnError) {
  auto result = run_with_steps(api::RunOutcome::Failed, "M");
  join_desktop_errors(result,
                      {Interruption{.what = Interrupt::HumanInput, .at_ms = kStartMs + 50},
                       Interruption{.what = Interrupt::Paused, .at_ms = kStartMs + 3500}},
                      kDesktop);
  // Before the first step, and past a step that did not run, the note says "during the run" or
  // names the last step that ran.
  EXPECT_EQ(result.message,
            "desktop: someone used the keyboard or mouse of the runner's session during the run; tests were "
            "paused on this desktop during step \"search\" (the run: M)");
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  auto without_message = run_with_steps(api::RunOutcome::Error, std::nullopt);
  join_desktop_errors(without_message, {Interruption{.what = Interrupt::Disconnected, .at_ms = kStartMs}},
                      kDesktop);
  EXPECT_EQ(without_message.message, "desktop: the session was disconnected during the run");
}

TEST(DesktopNotes, EachInterruptionIsPlacedInTheLastStepThatHadBegunWithItsNameQuoted) {
  auto result = run_with_steps(api::RunOutcome::Passed, std::nullopt);
  result.steps[0].name = "save \"draft\"";
  result.steps[1].name = "line\nbreak";
  struct Case {
    std::int64_t at_ms;
    std::string place;
  };
  // The run began at kStartMs (the microseconds dropped); the steps at 100 ms, 2000 ms and, not run,
  // 3000 ms.
  const std::vector<Case> cases = {
      {kStartMs + 5, "during the run"},     // before the first step
      {kStartMs - 1000, "during the run"},  // before the run, by the worker's clock
      {kStartMs + 100, R"(during step "save \"draft\"")"},
      {kStartMs + 1999, R"(during step "save \"draft\"")"},
      // A line feed in the name stays inside the note's one line.
      {kStartMs + 2000, R"(during step "line\nbreak")"},
      {kStartMs + 3500, R"(during step "line\nbreak")"},  // after a step that did not run
      // Extreme instants from the worker: the offset from the start must not overflow.
      {std::numeric_limits<std::int64_t>::min(), "during the run"},
      {std::numeric_limits<std::int64_t>::max(), R"(during step "line\nbreak")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at_ms);
    auto placed = result;
    join_desktop_errors(placed, {Interruption{.what = Interrupt::Locked, .at_ms = c.at_ms}}, kDesktop);
    EXPECT_EQ(placed.output, "desktop: the session was locked " + c.place + "\n");
  }
}

}  // namespace
}  // namespace tav::runner::surface
