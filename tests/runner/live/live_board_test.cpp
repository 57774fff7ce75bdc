// The live board: what a reader's copy shows of the run, masked and bounded, and its signal.
#include "runner/live/live_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::live {
namespace {

using namespace std::chrono_literals;

const time::Timestamp kStart = time::Timestamp(std::chrono::seconds(1'700'000'000));

// The mask writes `<secret:TOKEN>` in place of "hunter2": 14 bytes for 7, so masking can push a
// text over a size cap that the raw text would meet.
api::SecretMask test_secrets() {
  return api::SecretMask(std::map<std::string, std::string>{{"TOKEN", "hunter2"}});
}

// The board reads a manual clock that starts at `kStart`, so elapsed times change only when a test
// advances the clock and can be compared exactly. Tests that need another kind of run, or an empty
// board for each case, create their own.
class LiveBoardTest : public ::testing::Test {
 protected:
  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(kStart);
  std::shared_ptr<LiveBoard> board_ =
      LiveBoard::create("checkout", RunKind::Case, api::EngineKind::Browser, std::nullopt, clock_);

  // A missing snapshot is recorded as a failure and replaced by a default state, because ASSERT
  // macros cannot be used in a function that returns a value. The caller then fails on its own
  // checks and never reads an empty optional.
  LiveState started_snapshot() {
    auto state = board_->snapshot();
    EXPECT_TRUE(state.has_value());
    return state.value_or(LiveState{});
  }

  // True when the board holds a signal (consuming it).
  bool signal_kept() {
    async::Runtime runtime(1);
    // A signal that is already held ends the wait at once, so the 20 ms are spent only when there
    // is none. The outer result is the runtime's, the inner one tells whether the wait beat the
    // timeout.
    auto woken = runtime.run(async::with_timeout(board_->wait_changed(), 20ms));
    return woken.has_value() && woken.value().has_value();
  }
};

TEST_F(LiveBoardTest, TheFirstRunIdStays) {
  EXPECT_FALSE(board_->snapshot().has_value());
  const Uuid first = Uuid::new_v7();
  board_->begin(first, kStart, test_secrets());
  // A second begin keeps the first run id but replaces the start time, hence `kStart + 5s` below.
  board_->begin(Uuid::new_v7(), kStart + 5s, test_secrets());
  const LiveState state = started_snapshot();
  EXPECT_EQ(state.run_id, first);
  EXPECT_EQ(state.started_at, kStart + 5s);
  EXPECT_EQ(state.test, "checkout");
  EXPECT_TRUE(state.steps.empty());

  const Uuid given = Uuid::new_v4();
  // An id given at creation outranks the one passed to begin.
  auto named = LiveBoard::create("t", RunKind::Monitor, api::EngineKind::Desktop, given);
  named->begin(first, kStart, {});
  EXPECT_EQ(named->snapshot()->run_id, given);
}

TEST_F(LiveBoardTest, TheLast64StepsAreShownAndTheRunningOneIsTimed) {
  board_->begin(Uuid::new_v7(), kStart, {});
  std::vector<api::Step> steps;
  for (int number = 1; number <= 70; ++number) {
    steps.push_back(api::Step{
        .name = fmt::format("step {}", number), .duration_ms = 10, .result = api::StepOutcome::Failed});
  }
  const auto step_start = clock_->monotonic_now();
  // With a start time, the last step counts as the running one: its outcome is withheld, and its
  // duration is the clock's advance since that time, 1500 ms, not the 10 ms stored in the step. Of
  // 70 steps the first 6 are only counted, so the list opens at step 7.
  board_->set_steps(steps, step_start);
  clock_->advance(1500ms);
  LiveState state = started_snapshot();
  ASSERT_EQ(state.steps.size(), 64u);
  EXPECT_EQ(state.steps_more, 6u);
  EXPECT_EQ(state.steps.front().name, "step 7");
  EXPECT_EQ(state.steps.back(), (LiveStep{"step 70", std::nullopt, 1500}));

  // Without a start time no step is running, so the last one shows its own outcome and duration
  // again.
  board_->set_steps(steps, std::nullopt);
  state = started_snapshot();
  EXPECT_EQ(state.steps.back(), (LiveStep{"step 70", api::StepOutcome::Failed, 10}));
}

TEST_F(LiveBoardTest, OutputIsSplitMaskedCappedAndBounded) {
  board_->begin(Uuid::new_v7(), kStart, test_secrets());
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<std::string> lines;
  };
  std::string cyrillic;
  // Each letter takes two bytes, 1100 in all. The cap of 1024 bytes leaves 1021 for text beside
  // the three-byte ellipsis, which would split the 511th letter, so the cut moves back to 1020
  // bytes, or 510 letters.
  for (int count = 0; count < 550; ++count) cyrillic += "ж";
  const Case cases[] = {
      {"a line feed at the end leaves an empty line", "a\nb\n", {"a", "b", ""}},
      {"an empty text is one empty line", "", {""}},
      {"a carriage return stays", "a\r\nb", {"a\r", "b"}},
      {"secrets are masked", "key hunter2", {"key <secret:TOKEN>"}},
      {"2000 bytes are capped", std::string(2000, 'a'), {std::string(1021, 'a') + "…"}},
      {"1024 bytes stay whole", std::string(1024, 'b'), {std::string(1024, 'b')}},
      {"a cut falls on a character boundary", cyrillic, {cyrillic.substr(0, 1020) + "…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Output accumulates on a board, so each case needs a new one for its lines to be compared as
    // a whole.
    auto board = LiveBoard::create("t", RunKind::Case, api::EngineKind::Browser);
    board->begin(Uuid::new_v7(), kStart, test_secrets());
    board->push_output(c.text);
    EXPECT_EQ(board->snapshot()->output, c.lines);
  }

  for (int line = 0; line < 60; ++line) board_->push_output(fmt::format("line {}", line));
  const LiveState state = started_snapshot();
  EXPECT_EQ(state.output.size(), 50u);
  EXPECT_EQ(state.output.front(), "line 10");
  EXPECT_EQ(state.output_dropped, 10u);
}

// Capping first would cut a secret at the limit and show its head in clear; every text is masked
// before it is capped.
TEST_F(LiveBoardTest, SecretsAtTheCapAreMaskedBeforeTheCut) {
  board_->begin(Uuid::new_v7(), kStart, test_secrets());
  const std::string straddling = std::string(1018, 'a') + "hunter2";
  board_->push_output(straddling);
  board_->set_location(straddling);
  board_->set_action("fill", std::nullopt, json::Value(std::string(1010, 'a') + "hunter2"), std::nullopt);
  board_->finish(api::RunOutcome::Failed, straddling);
  const LiveState state = started_snapshot();
  // Masking turns the 1025 bytes into 1032. The cut keeps 1021 of them, the 1018 letters and the
  // first three bytes of the mask, and adds the ellipsis.
  const std::string expected = std::string(1018, 'a') + "<se…";
  EXPECT_EQ(state.output.back(), expected);
  EXPECT_EQ(state.location, expected);
  EXPECT_EQ(state.ended->message, expected);
}

TEST_F(LiveBoardTest, TheActionShowsMaskedCappedValues) {
  board_->begin(Uuid::new_v7(), kStart, test_secrets());
  // The clock moves before the action is set and not after it, so the 250 expected below is the
  // action's offset from the start of the run, not the time it has taken.
  clock_->advance(250ms);
  json::Value large = json::Value::object();
  // Written compactly, this object takes 7501 bytes. An argument over the cap is shown as a string
  // holding the cut JSON text, so its type changes from object to string, while a short argument
  // keeps its own type.
  for (int index = 0; index < 500; ++index) large[fmt::format("k{:03}", index)] = "value";
  board_->set_action("fill", json::Value{{"css", "#pw"}}, json::Value("hunter2"), 7);
  LiveState state = started_snapshot();
  ASSERT_TRUE(state.action.has_value());
  EXPECT_EQ(*state.action,
            (LiveAction{"fill", json::Value{{"css", "#pw"}}, json::Value("<secret:TOKEN>"), 7, 250}));

  board_->set_action("type", std::nullopt, large, std::nullopt);
  state = started_snapshot();
  const std::string text = json::write_compact(large);
  EXPECT_EQ(state.action->arg, json::Value(text.substr(0, 1021) + "…"));
  EXPECT_FALSE(state.action->selector.has_value());
}

TEST_F(LiveBoardTest, FinishingRecordsTheEndAndWakesAReader) {
  board_->begin(Uuid::new_v7(), kStart, test_secrets());
  // This takes the signal left by begin; otherwise the last check of the test could pass on that
  // old signal.
  ASSERT_TRUE(signal_kept());
  board_->set_surface(std::make_shared<testing::FakeSurface>());
  board_->set_action("click", std::nullopt, std::nullopt, 3);
  // Finishing also drops the current action and lets go of the surface, so both are set first to
  // show that they disappear. The message is cut to 1021 bytes plus the ellipsis, 1024 in all.
  board_->finish(api::RunOutcome::Failed, std::string(3000, 'm'));
  const LiveState state = started_snapshot();
  ASSERT_TRUE(state.ended.has_value());
  EXPECT_EQ(state.ended->result, api::RunOutcome::Failed);
  EXPECT_EQ(state.ended->message->size(), 1024u);
  EXPECT_FALSE(state.action.has_value());
  EXPECT_FALSE(board_->has_surface());
  EXPECT_TRUE(board_->ended());
  EXPECT_TRUE(signal_kept());
}

TEST_F(LiveBoardTest, ClearingTheActionSignalsOnlyWhenAsked) {
  board_->begin(Uuid::new_v7(), kStart, {});
  // Begin leaves a signal of its own, which would hide whether clearing the action raised one.
  board_->drop_pending_signal();
  board_->clear_action(false);
  EXPECT_FALSE(signal_kept());
  board_->clear_action(true);
  // Signals do not add up: two raised before a wait wake the reader once, and the second wait
  // times out.
  board_->clear_action(true);
  EXPECT_TRUE(signal_kept());
  EXPECT_FALSE(signal_kept());
}

TEST_F(LiveBoardTest, TheDesktopBusyNoteNamesTheOldestRequest) {
  auto desktop = std::make_shared<testing::FakeSurface>(api::EngineKind::Desktop);
  auto board = LiveBoard::create("t", RunKind::Trial, api::EngineKind::Desktop);
  EXPECT_EQ(board->desktop_busy_note(), std::nullopt);
  board->set_surface(desktop);
  EXPECT_EQ(board->desktop_busy_note(), std::nullopt);
  // The board asks its surface again on every call, so changing the fake is enough. A pending
  // "frame" request gives no note, however long it has waited.
  desktop->pending = surface::PendingOp{"frame", 30s};
  EXPECT_EQ(board->desktop_busy_note(), std::nullopt);
  // Whole seconds are shown, cut and not rounded: 12700 ms reads as 12 s.
  desktop->pending = surface::PendingOp{"click", 12700ms};
  EXPECT_EQ(board->desktop_busy_note(), "the desktop is busy in click for 12 s");

  board_->set_surface(std::make_shared<testing::FakeSurface>());
  EXPECT_EQ(board_->desktop_busy_note(), std::nullopt);
}

}  // namespace
}  // namespace tav::runner::live
