// The run engine without a real browser: the cancellation token and its watcher, the step names
// that declared steps are matched against, the ends of a run before its target is open (against a
// fake browser that never answers), and the trimming of a trial's result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runner/cdp/fake_peer.h"
#include "runner/engine/run_control.h"
#include "runner/live/live_board.h"
#include "runner/run/cancel_token.h"
#include "runner/run/internal/run_bounds.h"
#include "runner/run/run_script.h"
#include "runner/run/run_test.h"
#include "runner/run/trial_run.h"

namespace tav::runner::run {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakePeer;
using ::testing::StartsWith;

namespace asio = boost::asio;

// --- the cancellation token --------------------------------------------------------------------

class CancelTokenTest : public ::testing::Test {
 protected:
  // Runs the coroutines on its own runtime while the test thread waits on their futures.
  FakePeer peer_;
};

// Takes the token by value, so that the suspended coroutine keeps it alive. The answer is read
// after the wake: a waiter let go without a firing would give false.
asio::awaitable<bool> wait_cancelled(std::shared_ptr<CancelToken> token) {
  co_await token->cancelled();
  co_return token->is_cancelled();
}

// The result of `cancelled_error` is dropped, and the true only says that the watcher has ended:
// what it did is read from the control. Both pointers are moved on, so that this frame keeps no
// reference that would spoil the caller's count of the control's owners.
asio::awaitable<bool> watch(std::shared_ptr<CancelToken> token, std::shared_ptr<engine::RunControl> control) {
  co_await cancelled_error(std::move(token), std::move(control));
  co_return true;
}

TEST_F(CancelTokenTest, OneFiringWakesEveryWaiterAndAFiredTokenAnswersAtOnce) {
  auto token = std::make_shared<CancelToken>();
  auto first = peer_.start(wait_cancelled(token));
  auto second = peer_.start(wait_cancelled(token));
  // Nothing has fired yet, so the waiter must still be suspended; a good run spends the whole 50
  // ms here.
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  token->cancel();
  token->cancel();  // a second firing changes nothing
  EXPECT_TRUE(FakePeer::finish(first));
  EXPECT_TRUE(FakePeer::finish(second));
  // This waiter starts after the firing, so no later wake will reach it: it must see the state
  // that the token has kept, or it would hang.
  auto late = peer_.start(wait_cancelled(token));
  EXPECT_TRUE(FakePeer::finish(late));
}

TEST_F(CancelTokenTest, TheWatcherStopsTheRunOnceAndKeepsAnEarlierFailure) {
  // `earlier` is recorded before the token fires, and `expected` is what the control must hold
  // once the watcher has ended. In the cleanup phase that is nothing, as a late cancellation must
  // not turn into a failure of the run.
  struct Case {
    const char* name;
    std::optional<engine::RunFailure> earlier;
    bool in_cleanup;
    std::optional<engine::RunFailure> expected;
  };
  // Differs from the cancellation in message, line and outcome, so that the comparison below shows
  // which of the two was kept.
  const engine::RunFailure assertion{
      .message = "assert: expected 1", .line = 3, .outcome = api::RunOutcome::Failed};
  const engine::RunFailure cancelled{.message = "cancelled", .outcome = api::RunOutcome::Error};
  const std::vector<Case> cases = {
      {"main phase", std::nullopt, false, cancelled},
      {"after a failure", assertion, false, assertion},
      {"cleanup phase", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = engine::run_control_new(60s);
    if (c.earlier) (void)control->fail(*c.earlier);
    // The main phase's failure is taken out before the cleanup begins. This case has none, so the
    // value is dropped.
    if (c.in_cleanup) {
      (void)control->take_failure();
      control->start_cleanup(60s);
    }
    auto token = std::make_shared<CancelToken>();
    auto watching = peer_.start(watch(token, control));
    // The watcher may already be waiting or may not have begun when the token fires; the outcome
    // has to be the same either way.
    token->cancel();
    FakePeer::finish(watching);
    EXPECT_EQ(control->failure(), c.expected);
    // The one owner left is the local `control`. A watcher that kept a copy would hold the control
    // beyond its run.
    EXPECT_EQ(control.use_count(), 1) << "the watcher let go of the run's control";
  }
}

// --- step names ----------------------------------------------------------------------------------

TEST(StepNamesTest, OnlyTheExactCleanupPrefixComesOffAndOnlyOnce) {
  // The near misses differ from the prefix in one point each: no blank after the colon, a capital
  // letter, or no colon at all. They must come through unchanged.
  std::vector<api::Step> steps;
  for (const char* name : {"cleanup: log out", "log out", "cleanup: ", "cleanup:x", "Cleanup: x", "cleanup",
                           "cleanup: cleanup: twice", "log out"}) {
    steps.push_back(api::Step{.name = name});
  }
  std::vector<std::string> names{"kept"};
  // Names are appended, so "kept" stays in front. "cleanup: " alone becomes an empty name and is
  // still listed, "cleanup: cleanup: twice" loses one prefix only, and "log out" is listed all
  // three times, since duplicates are not merged.
  step_names(steps, names);
  EXPECT_THAT(names, ElementsAre("kept", "log out", "log out", "", "cleanup:x", "Cleanup: x", "cleanup",
                                 "cleanup: twice", "log out"));
  std::vector<std::string> none;
  step_names({}, none);
  EXPECT_TRUE(none.empty());
}

// --- a run's early ends --------------------------------------------------------------------------

class RunEarlyEndTest : public ::testing::Test {
 protected:
  // The name, hash and revision are distinct values that the tests look for in the result. The
  // start URL is not loaded, as no run here gets as far as an open page.
  RunInput browser_test(std::string script = "app.step('first');\n") {
    RunInput test;
    test.name = "early";
    test.browser = spec::Browser{};
    test.browser->start_url = "http://127.0.0.1:9/";
    test.script = std::move(script);
    test.script_hash = "hash";
    test.revision = 4;
    test.secrets = {{"token", "s3cr3t"}};
    return test;
  }

  // Has no way to bind a guard proxy, so it suits runs that end before they open their target. The
  // test of the open limit builds an engine with a binder instead.
  RunEngine browser_engine() {
    return BrowserEngine{.connection = peer_.connection(),
                         .files_root = std::filesystem::temp_directory_path(),
                         .bind_guard_proxy = nullptr};
  }

  // The coroutine holds `test` and `options` by reference. Waiting for its end before returning
  // keeps both alive long enough, even a temporary `RunOptions{}` in the caller's argument list.
  api::RunResult run(RunEngine engine, const RunInput& test, const RunOptions& options,
                     internal::RunBounds bounds = {}) {
    auto running = peer_.start(internal::run_test_within(std::move(engine), test, options, bounds));
    return FakePeer::finish(running);
  }

  FakePeer peer_;
};

TEST_F(RunEarlyEndTest, EachEarlyEndHasItsMessageNoStepsAndNoDuration) {
  auto fired = std::make_shared<CancelToken>();
  fired->cancel();
  // A browser test turned into a desktop test: exactly one of the two targets is set, and it is
  // the one that the browser engine cannot serve.
  auto desktop_test = browser_test();
  desktop_test.browser.reset();
  desktop_test.desktop = spec::Desktop{.app = "notepad.exe", .args = {}, .allow_hosts = {}};
  struct Case {
    const char* name;
    RunInput test;
    std::shared_ptr<CancelToken> token;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The script check comes first, even for a run whose token has fired.
      {"script check", browser_test("app.step('a'\n"), fired, "script check: "},
      {"cancelled", browser_test(), fired, "cancelled before it started"},
      {"desktop test, browser engine", desktop_test, nullptr,
       "runner: the test's target does not match the engine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.cancel = c.token;
    // Any value but the default will do: it shows that the count reaches the result of a run that
    // never started.
    options.skipped_since_last = 7;
    const auto result = run(browser_engine(), c.test, options);
    EXPECT_EQ(result.result, api::RunOutcome::Error);
    ASSERT_TRUE(result.message.has_value());
    // Only the beginning is compared, because the script check goes on with the script's own
    // error.
    EXPECT_THAT(*result.message, StartsWith(c.message));
    EXPECT_EQ(result.duration_ms, 0u);
    EXPECT_TRUE(result.steps.empty());
    EXPECT_EQ(result.test, "early");
    EXPECT_EQ(result.revision, 4);
    EXPECT_EQ(result.script_hash, "hash");
    EXPECT_EQ(result.skipped_since_last, 7u);
    // Even a run that ends before its start gets an id of its own, a version 7 UUID.
    EXPECT_EQ(result.run_id.version(), 7);
  }
}

// The worker is null, so the refusal has to come before the engine's worker is used.
TEST_F(RunEarlyEndTest, ABrowserTestOnTheDesktopEngineIsRefused) {
  const auto test = browser_test();
  const auto result = run(DesktopEngine{.worker = nullptr, .bind_guard_proxy = nullptr}, test, RunOptions{});
  EXPECT_EQ(result.message, "runner: the test's target does not match the engine");
}

TEST_F(RunEarlyEndTest, ABrowserThatNeverAnswersEndsTheRunAtTheOpenLimitAndTheBoardShowsTheEnd) {
  const auto test = browser_test();
  RunOptions options;
  // This token never fires. It is there so that the run starts a watcher, whose end is checked
  // below through the token's owners.
  options.cancel = std::make_shared<CancelToken>();
  options.live = live::LiveBoard::create(test.name, live::RunKind::Case, api::EngineKind::Browser);
  // A guard proxy that binds, so that only the browser's silence can end the opening.
  RunEngine engine = BrowserEngine{
      .connection = peer_.connection(),
      .files_root = std::filesystem::temp_directory_path(),
      .bind_guard_proxy = guard_proxy_binder(peer_.runtime().executor(), proxy::GuardProxyOptions{})};
  // Shortens only the limit on opening; the other bounds keep their defaults.
  const auto result = run(std::move(engine), test, options, internal::RunBounds{.open = 200ms});
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  EXPECT_EQ(result.message, "browser: opening a page timed out");
  // Time spent on opening counts towards the duration, unlike in the early ends above, which
  // report 0.
  EXPECT_GE(result.duration_ms, 200u);
  EXPECT_TRUE(result.steps.empty());
  // The watcher has been aborted: the token is the caller's alone again.
  EXPECT_EQ(options.cancel.use_count(), 1);
  // The board must tell the same end as the result, under the same run id, so that a viewer does
  // not see the run as still going.
  const auto board = options.live->snapshot();
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(board->run_id, result.run_id);
  ASSERT_TRUE(board->ended.has_value());
  EXPECT_EQ(board->ended->result, api::RunOutcome::Error);
  EXPECT_EQ(board->ended->message, "browser: opening a page timed out");
  // The page never opened, so there is nothing live to show.
  EXPECT_FALSE(options.live->has_surface());
}

// --- a trial's result ----------------------------------------------------------------------------

api::Evidence item(api::EvidenceKind kind, std::size_t size, std::string part = "p") {
  // Only the kind and the number of bytes matter to the trimming; the content is filler.
  return api::Evidence{
      .part = std::move(part), .step = 0, .kind = kind, .media_type = "x", .bytes = std::string(size, 'b')};
}

std::vector<api::EvidenceKind> kinds(const api::RunResult& result) {
  std::vector<api::EvidenceKind> out;
  for (const auto& evidence : result.evidence) out.push_back(evidence.kind);
  return out;
}

// Counted from the newest, the frames of 0.5 and 1 MiB make 1.5 MiB, and the one of 2 MiB would
// bring that to 3.5, so it goes. Of the screenshots at 0, 2 and 5 only the last stays.
TEST(TrialResultTest, KeepsTheNewestScreenshotAndTheNewestFramesWithinThreeMebibytes) {
  constexpr std::size_t kMiB = 1 << 20;
  api::RunResult result;
  result.evidence = {item(api::EvidenceKind::Screenshot, 10), item(api::EvidenceKind::Snapshot, 10),
                     item(api::EvidenceKind::Screenshot, 10), item(api::EvidenceKind::Frame, 2 * kMiB),
                     item(api::EvidenceKind::Console, 10),    item(api::EvidenceKind::Screenshot, 10),
                     item(api::EvidenceKind::Frame, kMiB),    item(api::EvidenceKind::Frame, kMiB / 2)};
  result.steps = {api::Step{.name = "a", .evidence = {0, 1}},
                  api::Step{.name = "b", .evidence = {2, 3, 5, 7}}};
  trim_trial_result(result, {});
  EXPECT_THAT(kinds(result),
              ElementsAre(api::EvidenceKind::Snapshot, api::EvidenceKind::Console,
                          api::EvidenceKind::Screenshot, api::EvidenceKind::Frame, api::EvidenceKind::Frame));
  // Frames are kept in their old order, so the 1 MiB frame comes before the newer one of half that
  // size.
  EXPECT_EQ(result.evidence[3].bytes.size(), kMiB);
  // Steps refer to evidence by position, so the positions must follow the removals. The old 1, 4,
  // 5, 6 and 7 become 0 to 4: step "a" keeps 1 as 0, and step "b" keeps 5 and 7 as 2 and 4, while
  // its references to the dropped 2 and 3 disappear.
  EXPECT_THAT(result.steps[0].evidence, ElementsAre(0u));
  EXPECT_THAT(result.steps[1].evidence, ElementsAre(2u, 4u));
}

// The extra byte is in the oldest frame. With 0 the sum is exactly 3 MiB and all three stay; with
// 1 it is over, and dropping the oldest leaves 2 MiB in two frames.
TEST(TrialResultTest, FramesOfExactlyThreeMebibytesAreKeptAndOneByteMoreDropsOnlyTheOldest) {
  constexpr std::size_t kMiB = 1 << 20;
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    api::RunResult result;
    result.evidence = {item(api::EvidenceKind::Frame, kMiB + extra), item(api::EvidenceKind::Frame, kMiB),
                       item(api::EvidenceKind::Frame, kMiB)};
    trim_trial_result(result, {});
    EXPECT_EQ(result.evidence.size(), extra == 0 ? 3u : 2u);
  }
}

TEST(TrialResultTest, AResultWithoutEvidenceKeepsEmptyListsAndAnUnparsableTraceStaysAsItWas) {
  api::RunResult empty;
  // The step points at evidence that does not exist. The reference must be dropped, not followed.
  empty.steps = {api::Step{.name = "a", .evidence = {0}}};
  trim_trial_result(empty, {});
  EXPECT_TRUE(empty.evidence.empty());
  EXPECT_TRUE(empty.steps[0].evidence.empty());

  api::RunResult broken;
  // The first text begins with a whole JSON value: reading only that far would take it for a trace
  // and rewrite it, losing what trails.
  for (const char* text : {"{\"entries\":[{\"frame\":0}]} trailing", "not json"}) {
    broken.evidence.push_back(api::Evidence{.part = "t", .kind = api::EvidenceKind::Trace, .bytes = text});
  }
  trim_trial_result(broken, {});
  ASSERT_EQ(broken.evidence.size(), 2u);
  EXPECT_EQ(broken.evidence[0].bytes, "{\"entries\":[{\"frame\":0}]} trailing");
  EXPECT_EQ(broken.evidence[1].bytes, "not json");
}

}  // namespace
}  // namespace tav::runner::run
