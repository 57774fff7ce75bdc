#include "runner/engine/run_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tav::runner {
namespace {

using namespace std::chrono_literals;

class RunControlTest : public ::testing::Test {
 protected:
  std::shared_ptr<RunControl> control(std::chrono::nanoseconds budget) { return run_control_new(budget, clock_); }

  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(time::Timestamp{});
};

RunFailure failed(const char* message, std::optional<std::uint32_t> line = std::nullopt) {
  return RunFailure{message, line, false, RunOutcome::Failed};
}

TEST_F(RunControlTest, FirstFailureWinsAndEachSetsStop) {
  auto run = control(30s);
  EXPECT_FALSE(run_control_expired(*run));
  EXPECT_TRUE(run_control_fail(*run, failed("first", 3)));
  EXPECT_TRUE(run_control_expired(*run));
  EXPECT_FALSE(run_control_fail(*run, failed("second")));
  EXPECT_EQ(run_control_failure(*run), failed("first", 3));
}

TEST_F(RunControlTest, CancelStopsButKeepsAnEarlierFailure) {
  auto run = control(30s);
  (void)run_control_fail(*run, failed("step failed"));
  run_control_cancel(*run, "cancelled");
  EXPECT_TRUE(run_control_expired(*run));
  EXPECT_EQ(run_control_failure(*run), failed("step failed"));

  auto fresh = control(30s);
  run_control_cancel(*fresh, "cancelled");
  EXPECT_TRUE(run_control_expired(*fresh));
  EXPECT_EQ(run_control_failure(*fresh), (RunFailure{"cancelled", std::nullopt, false, RunOutcome::Error}));
}

TEST_F(RunControlTest, CancelInTheCleanupPhaseChangesNothing) {
  auto run = control(30s);
  EXPECT_EQ(run_control_take_failure(*run), std::nullopt);
  run_control_start_cleanup(*run, 10s);
  run_control_cancel(*run, "cancelled");
  EXPECT_FALSE(run_control_expired(*run)) << "the cancellation must not stop the cleanup functions";
  EXPECT_EQ(run_control_failure(*run), std::nullopt);
}

TEST_F(RunControlTest, TakeFailureWithoutOneStillSetsBothFlags) {
  auto run = control(30s);
  EXPECT_EQ(run_control_take_failure(*run), std::nullopt);
  EXPECT_TRUE(run_control_expired(*run));
  // The cleanup phase shows in the subject of a time-out.
  run_control_time_out(*run, std::nullopt);
  EXPECT_EQ(run_control_failure(*run)->message, "timeout: the cleanup did not finish within 30s");
}

TEST_F(RunControlTest, TakeFailureMovesTheFailureOut) {
  auto run = control(30s);
  (void)run_control_fail(*run, failed("boom", 7));
  EXPECT_EQ(run_control_take_failure(*run), failed("boom", 7));
  EXPECT_EQ(run_control_failure(*run), std::nullopt);
}

TEST_F(RunControlTest, ExpiryAtTheDeadlineRecordsTheTimeOutOnce) {
  struct Case {
    std::chrono::nanoseconds budget;
    const char* text;
  };
  const Case cases[] = {
      {30s, "timeout: the run did not finish within 30s"},
      {2500ms, "timeout: the run did not finish within 2.5s"},
      {100ms, "timeout: the run did not finish within 0.1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto run = control(c.budget);
    clock_->advance(c.budget - 1ns);
    EXPECT_FALSE(run_control_expired(*run));
    EXPECT_EQ(run_control_failure(*run), std::nullopt);
    clock_->advance(1ns);
    EXPECT_TRUE(run_control_expired(*run));
    EXPECT_EQ(run_control_failure(*run), (RunFailure{c.text, std::nullopt, false, RunOutcome::Failed}));
    EXPECT_TRUE(run_control_expired(*run));
  }
}

// A wait inside a call notices the deadline first and records the time-out without a line; the
// call that ran into it must still name its line in the run's message.
TEST_F(RunControlTest, TheCallThatRanIntoTheDeadlineGivesTheTimeOutItsLine) {
  auto run = control(30s);
  clock_->advance(30s);
  EXPECT_TRUE(run_control_expired(*run));
  run_control_time_out(*run, 7);
  EXPECT_EQ(run_control_failure(*run), failed("timeout: the run did not finish within 30s", 7));
  // A later call keeps the first line, and another failure is never given one.
  run_control_time_out(*run, 9);
  EXPECT_EQ(run_control_failure(*run), failed("timeout: the run did not finish within 30s", 7));

  auto other = control(30s);
  (void)run_control_fail(*other, failed("browser: gone"));
  clock_->advance(30s);
  run_control_time_out(*other, 7);
  EXPECT_EQ(run_control_failure(*other), failed("browser: gone"));
}

TEST_F(RunControlTest, CleanupPhaseHasItsOwnBudgetAndSubject) {
  auto run = control(30s);
  clock_->advance(30s);
  EXPECT_TRUE(run_control_expired(*run));
  EXPECT_EQ(run_control_take_failure(*run)->message, "timeout: the run did not finish within 30s");
  run_control_start_cleanup(*run, 10s);
  EXPECT_FALSE(run_control_expired(*run));
  EXPECT_EQ(run_control_deadline(*run), clock_->monotonic_now() + 10s);
  clock_->advance(10s);
  EXPECT_TRUE(run_control_expired(*run));
  EXPECT_EQ(run_control_failure(*run), failed("timeout: the cleanup did not finish within 10s"));
}

TEST_F(RunControlTest, SetFailureReplacesWithoutStopping) {
  auto run = control(30s);
  run_control_set_failure(*run, failed("with a line", 4));
  EXPECT_FALSE(run_control_expired(*run));
  run_control_set_failure(*run, failed("again", 5));
  EXPECT_EQ(run_control_failure(*run), failed("again", 5));
}

TEST_F(RunControlTest, NotesKeepOneCopyAndResetClearsEverything) {
  auto run = control(1s);
  run_control_add_note(*run, "blocked host a.example");
  run_control_add_note(*run, "blocked host b.example");
  run_control_add_note(*run, "blocked host a.example");
  EXPECT_EQ(run_control_notes(*run), (std::vector<std::string>{"blocked host a.example", "blocked host b.example"}));

  (void)run_control_take_failure(*run);
  (void)run_control_fail(*run, failed("boom"));
  clock_->advance(5s);
  run_control_reset(*run, 15s);
  EXPECT_TRUE(run_control_notes(*run).empty());
  EXPECT_EQ(run_control_failure(*run), std::nullopt);
  EXPECT_FALSE(run_control_expired(*run));
  clock_->advance(15s);
  EXPECT_TRUE(run_control_expired(*run));
  EXPECT_EQ(run_control_failure(*run)->message, "timeout: the run did not finish within 15s")
      << "reset must leave the cleanup phase";
}

}  // namespace
}  // namespace tav::runner
