/*
 * Drives a RunControl on a manual clock, so that deadlines are met to the nanosecond without
 * waiting. The tests take a run through its phases: a failure is recorded, take_failure hands it
 * over and ends the main phase, start_cleanup opens the next with a budget of its own, and reset
 * goes back to the start. expired() does more than ask: at the deadline it also records the
 * time-out as the failure, so the order of advance, expired and failure matters.
 */
#include "runner/engine/run_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tav::runner::engine {
namespace {

using namespace std::chrono_literals;

class RunControlTest : public ::testing::Test {
 protected:
  // The controls of a test share one clock, but each counts its budget from the moment it is made.
  std::shared_ptr<RunControl> control(std::chrono::nanoseconds budget) {
    return run_control_new(budget, clock_);
  }

  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(time::Timestamp{});
};

// Builds both the failures put in and those expected, so a comparison covers the line, the flag
// and the outcome as well as the message.
RunFailure failed(const char* message, std::optional<std::uint32_t> line = std::nullopt) {
  return RunFailure{message, line, false, api::RunOutcome::Failed};
}

TEST_F(RunControlTest, FirstFailureWinsAndEachSetsStop) {
  auto run = control(30s);
  EXPECT_FALSE(run->expired());
  EXPECT_TRUE(run->fail(failed("first", 3)));
  EXPECT_TRUE(run->expired());
  // fail returns whether it stored its failure; the later one is dropped.
  EXPECT_FALSE(run->fail(failed("second")));
  EXPECT_EQ(run->failure(), failed("first", 3));
}

TEST_F(RunControlTest, CancelStopsButKeepsAnEarlierFailure) {
  auto run = control(30s);
  (void)run->fail(failed("step failed"));
  run->cancel("cancelled");
  EXPECT_TRUE(run->expired());
  EXPECT_EQ(run->failure(), failed("step failed"));

  auto fresh = control(30s);
  fresh->cancel("cancelled");
  EXPECT_TRUE(fresh->expired());
  // A cancellation counts as Error, while a time-out counts as Failed.
  EXPECT_EQ(fresh->failure(), (RunFailure{"cancelled", std::nullopt, false, api::RunOutcome::Error}));
}

TEST_F(RunControlTest, CancelInTheCleanupPhaseChangesNothing) {
  auto run = control(30s);
  // take_failure comes first because it is what ends the main phase, even with no failure to take.
  EXPECT_EQ(run->take_failure(), std::nullopt);
  run->start_cleanup(10s);
  run->cancel("cancelled");
  EXPECT_FALSE(run->expired()) << "the cancellation must not stop the cleanup functions";
  EXPECT_EQ(run->failure(), std::nullopt);
}

TEST_F(RunControlTest, TakeFailureWithoutOneStillSetsBothFlags) {
  auto run = control(30s);
  EXPECT_EQ(run->take_failure(), std::nullopt);
  // Still stopped here, as only start_cleanup lifts the stop and gives a new budget. That is why
  // the message below names the cleanup but still the 30s of the run.
  EXPECT_TRUE(run->expired());
  // The cleanup phase shows in the subject of a time-out.
  run->time_out(std::nullopt);
  EXPECT_EQ(run->failure()->message, "timeout: the cleanup did not finish within 30s");
}

TEST_F(RunControlTest, TakeFailureMovesTheFailureOut) {
  auto run = control(30s);
  (void)run->fail(failed("boom", 7));
  EXPECT_EQ(run->take_failure(), failed("boom", 7));
  EXPECT_EQ(run->failure(), std::nullopt);
}

TEST_F(RunControlTest, ExpiryAtTheDeadlineRecordsTheTimeOutOnce) {
  struct Case {
    std::chrono::nanoseconds budget;
    const char* text;
  };
  // The budget is written in seconds without needless zeros: 2500ms reads 2.5s.
  const Case cases[] = {
      {30s, "timeout: the run did not finish within 30s"},
      {2500ms, "timeout: the run did not finish within 2.5s"},
      {100ms, "timeout: the run did not finish within 0.1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto run = control(c.budget);
    // One nanosecond short of the deadline nothing is recorded; the deadline itself already counts
    // as expired.
    clock_->advance(c.budget - 1ns);
    EXPECT_FALSE(run->expired());
    EXPECT_EQ(run->failure(), std::nullopt);
    clock_->advance(1ns);
    EXPECT_TRUE(run->expired());
    EXPECT_EQ(run->failure(), (RunFailure{c.text, std::nullopt, false, api::RunOutcome::Failed}));
    EXPECT_TRUE(run->expired());
  }
}

// A wait inside a call notices the deadline first and records the time-out without a line; the
// call that ran into it must still name its line in the run's message.
TEST_F(RunControlTest, TheCallThatRanIntoTheDeadlineGivesTheTimeOutItsLine) {
  auto run = control(30s);
  clock_->advance(30s);
  EXPECT_TRUE(run->expired());
  run->time_out(7);
  EXPECT_EQ(run->failure(), failed("timeout: the run did not finish within 30s", 7));
  // A later call keeps the first line, and another failure is never given one.
  run->time_out(9);
  EXPECT_EQ(run->failure(), failed("timeout: the run did not finish within 30s", 7));

  auto other = control(30s);
  (void)other->fail(failed("browser: gone"));
  // This control was made when the clock stood at 30s, so its deadline lies at 60s and the clock
  // has to move again.
  clock_->advance(30s);
  other->time_out(7);
  EXPECT_EQ(other->failure(), failed("browser: gone"));
}

TEST_F(RunControlTest, CleanupPhaseHasItsOwnBudgetAndSubject) {
  auto run = control(30s);
  clock_->advance(30s);
  EXPECT_TRUE(run->expired());
  EXPECT_EQ(run->take_failure()->message, "timeout: the run did not finish within 30s");
  run->start_cleanup(10s);
  EXPECT_FALSE(run->expired());
  // The cleanup's budget counts from start_cleanup, not from the start of the run: here the
  // deadline is 30s + 10s = 40s on the clock.
  EXPECT_EQ(run->deadline(), clock_->monotonic_now() + 10s);
  clock_->advance(10s);
  EXPECT_TRUE(run->expired());
  EXPECT_EQ(run->failure(), failed("timeout: the cleanup did not finish within 10s"));
}

TEST_F(RunControlTest, SetFailureReplacesWithoutStopping) {
  auto run = control(30s);
  run->set_failure(failed("with a line", 4));
  EXPECT_FALSE(run->expired());
  // Unlike fail, set_failure overwrites what is there.
  run->set_failure(failed("again", 5));
  EXPECT_EQ(run->failure(), failed("again", 5));
}

TEST_F(RunControlTest, NotesKeepOneCopyAndResetClearsEverything) {
  auto run = control(1s);
  run->add_note("blocked host a.example");
  run->add_note("blocked host b.example");
  // The repeated note does not directly follow its first copy, so the whole list has to be
  // searched; the first position is kept.
  run->add_note("blocked host a.example");
  EXPECT_EQ(run->notes(), (std::vector<std::string>{"blocked host a.example", "blocked host b.example"}));

  (void)run->take_failure();
  (void)run->fail(failed("boom"));
  clock_->advance(5s);
  // Called at 5s, past the first budget of 1s and with a stop, a failure and the cleanup phase all
  // set. The new deadline is 5s + 15s = 20s.
  run->reset(15s);
  EXPECT_TRUE(run->notes().empty());
  EXPECT_EQ(run->failure(), std::nullopt);
  EXPECT_FALSE(run->expired());
  clock_->advance(15s);
  EXPECT_TRUE(run->expired());
  EXPECT_EQ(run->failure()->message, "timeout: the run did not finish within 15s")
      << "reset must leave the cleanup phase";
}

}  // namespace
}  // namespace tav::runner::engine
