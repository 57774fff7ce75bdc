// Desktop runs against the scripted fake worker: the desktop's state decides whether the run
// starts, the app starts within the run's deadline or the run fails, and the end of the run reports
// what the worker said at its close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "desktop/client/worker_test_support.h"
#include "runner/api/evidence_text.h"
#include "runner/cdp/fake_peer.h"
#include "runner/live/live_board.h"
#include "runner/run/run_test.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace tav::runner::run {
namespace {

using namespace std::chrono_literals;
using desktop::testing::fake_worker;
using ::testing::EndsWith;
using testing::FakePeer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kActive =
    R"({"usable":"active","session":2,"user":"tester","screen":{"width":800,"height":600,"scale":100}})";
constexpr std::string_view kWindow =
    R"({"title":"Notepad","process_id":42,"process":"C:\\notepad.exe","bounds":{"x":0,"y":0,"width":10,"height":10}})";

class DesktopRunTest : public ::testing::Test {
 protected:
  RunInput desktop_test(std::string script = "app.step('type');\n") {
    RunInput test;
    test.name = "desk";
    test.desktop = spec::Desktop{.app = "notepad", .args = {}, .allow_hosts = {}};
    test.script = std::move(script);
    // No step evidence: the fake worker answers only the run's own requests.
    test.evidence = spec::EvidenceMode::Off;
    return test;
  }

  std::shared_ptr<desktop::client::WorkerClient> worker(const std::string& script) {
    auto started = peer_.runtime().run(
        desktop::client::start_worker(fake_worker(temp_, "read\nhello 5\n" + script), false, {}));
    EXPECT_TRUE(started.has_value() && started.value().has_value());
    return started.value().value();
  }

  // The run holds its options by reference on the runtime's threads: they live until it ends.
  api::RunResult run(const std::string& script, const RunInput& test, const RunOptions& options = {}) {
    auto running = peer_.start(
        run_test(DesktopEngine{.worker = worker(script), .bind_guard_proxy = nullptr}, test, options));
    // Some runs end only at the worker's request limits (ten seconds and more): the bound is for a hang.
    if (running.wait_for(tav::testing::kHangBound) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      std::abort();
    }
    return running.get();
  }

  tav::testing::TempDir temp_{"desktop-run"};
  FakePeer peer_;
};

TEST_F(DesktopRunTest, ADesktopThatCannotBeUsedEndsTheRunBeforeTheAppStarts) {
  const std::string locked =
      R"({"usable":"paused","session":2,"user":"tester","screen":{"width":800,"height":600,"scale":100}})";
  const auto result = run("read\nok " + locked + "\n", desktop_test());
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  EXPECT_EQ(result.message, "desktop: tests are paused on this desktop (its Tavolin tray icon)");
  EXPECT_TRUE(result.steps.empty());
}

TEST_F(DesktopRunTest, AnAppThatFailsToStartFailsTheRunAndAWorkerThatNeverAnswersEndsIt) {
  struct Case {
    const char* name;
    std::string script;
    api::RunOutcome outcome;
    std::string message;
    // A refusal may come within the first millisecond; a hanging worker is waited for.
    std::uint64_t at_least_ms;
  };
  const std::vector<Case> cases = {
      {"start refused", "read\nok " + std::string(kActive) + "\nread\nfail fail no such app\n",
       api::RunOutcome::Failed, "start: no such app", 0},
      // The state request's own bound ends a worker that hangs.
      {"state unanswered", "read\nhang\n", api::RunOutcome::Error, "desktop: ", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.script, desktop_test());
    EXPECT_EQ(result.result, c.outcome);
    ASSERT_TRUE(result.message.has_value());
    EXPECT_THAT(*result.message, StartsWith(c.message));
    EXPECT_TRUE(result.steps.empty());
    EXPECT_GE(result.duration_ms, c.at_least_ms);
  }
}

TEST_F(DesktopRunTest, AnAppThatDoesNotOpenByTheDeadlineFailsTheRun) {
  auto test = desktop_test();
  test.timeout = 500ms;
  const auto result = run("read\nok " + std::string(kActive) + "\nread\nhang\n", test);
  EXPECT_EQ(result.result, api::RunOutcome::Failed);
  EXPECT_EQ(result.message, "start: notepad did not open within the run's timeout");
}

TEST_F(DesktopRunTest, ARunThatFailedReportsTheSessionAndItsInterruptions) {
  const std::string script = "read\nok " + std::string(kActive) + "\nread\nok " + std::string(kWindow) +
                             "\nread\nok {\"interrupted\":[{\"what\":\"human-input\",\"at_ms\":1}]}\n";
  const auto result = run(script, desktop_test("app.step('type');\napp.assert(false, 'nope');\n"));
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  ASSERT_TRUE(result.message.has_value());
  EXPECT_THAT(*result.message, StartsWith("desktop: "));
  EXPECT_THAT(*result.message, HasSubstr("(the run: "));
  EXPECT_THAT(result.output.value_or(""), HasSubstr("desktop: session 2 (tester)"));
}

// Before, the close's error and its warning named the worker twice ("desktop: desktop worker: …").
// The worker never answers the close, so the client ends it when the close's limit has passed.
TEST_F(DesktopRunTest, AWorkerEndedAtTheCloseIsNamedOnceInTheRunsError) {
  const std::string script =
      "read\nok " + std::string(kActive) + "\nread\nok " + std::string(kWindow) + "\nread\nhang\n";
  const auto result = run(script, desktop_test());
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  // (The seconds are those the close waited, which a loaded machine may stretch.)
  const std::string message = result.message.value_or("");
  EXPECT_THAT(message, StartsWith("desktop: the worker did not answer close for "));
  EXPECT_THAT(message, EndsWith("s and was ended; a new worker starts for the next run"));
}

// A run whose work threw had no result: the exception ended the caller's task, and `test run` wrote
// no result.json. It is the run's error now, its text masked as the run's texts are.
TEST_F(DesktopRunTest, ARunWhoseWorkThrowsEndsAsAnErrorThatSaysWhatWasThrown) {
  // The run's first reading of the clock throws; the result's own reading does not.
  class BreakingClock final : public time::Clock {
   public:
    time::Timestamp now() const override {
      if (!broken_.exchange(true)) throw std::runtime_error("the clock broke at pin 4711");
      return time::system_clock().now();
    }
    time::MonotonicInstant monotonic_now() const override { return time::system_clock().monotonic_now(); }

   private:
    mutable std::atomic<bool> broken_{false};
  };
  auto test = desktop_test();
  test.secrets = {{"pin", "4711"}};
  RunOptions options;
  options.clock = std::make_shared<BreakingClock>();
  const auto result = run("read\nhang\n", test, options);
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  const std::string message = result.message.value_or("");
  EXPECT_THAT(message, StartsWith("the run ended with an exception: the clock broke at pin "));
  EXPECT_THAT(message, Not(HasSubstr("4711")));
  EXPECT_EQ(result.test, "desk");
}

// A run that threw built a second mask of its secrets for its message (seconds and tens of MB for a
// long secret) and took a new run id: it keeps the run's own, which its live board already shows.
TEST_F(DesktopRunTest, ARunWhoseWorkThrowsKeepsItsOwnMaskAndRunId) {
  // The clock throws once the run has begun and shown itself on its board: at the run control's
  // first reading.
  class LateBreakingClock final : public time::Clock {
   public:
    time::Timestamp now() const override { return time::system_clock().now(); }
    time::MonotonicInstant monotonic_now() const override {
      if (calls_.fetch_add(1) == 1) throw std::runtime_error("the clock broke at pin 4711");
      return time::system_clock().monotonic_now();
    }

   private:
    mutable std::atomic<int> calls_{0};
  };
  auto test = desktop_test();
  test.secrets = {{"pin", "4711"}};
  RunOptions options;
  options.clock = std::make_shared<LateBreakingClock>();
  options.live = live::LiveBoard::create("desk", live::RunKind::Manual, api::EngineKind::Desktop);
  const std::size_t before = api::SecretMask::builds_for_test();
  const auto result = run("read\nhang\n", test, options);
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  EXPECT_THAT(result.message.value_or(""),
              StartsWith("the run ended with an exception: the clock broke at pin "));
  EXPECT_EQ(api::SecretMask::builds_for_test() - before, 1u);
  const auto board = options.live->snapshot();
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(board->run_id, result.run_id);
}

TEST_F(DesktopRunTest, DismissalRulesReachTheWorkerBeforeTheScriptGoesOn) {
  const std::string script = "read\nok " + std::string(kActive) + "\nread\nok " + std::string(kWindow) +
                             "\nread\nok {}\nread\nok {\"interrupted\":[]}\n";
  const auto result =
      run(script, desktop_test("app.step('guard');\n"
                               "app.dismissWindows([{ window: 'Save changes', press: 'esc' },\n"
                               "                    { window: 'Update', click: { name: 'Later' } }]);\n"
                               "print('rules set');\n"));
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  EXPECT_THAT(result.output.value_or(""), HasSubstr("rules set"));
  std::ifstream log((temp_.path() / "worker.requests").string());
  const std::string requests((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(requests,
              HasSubstr(R"("op":"set_dismiss_rules","rules":[{"window":"Save changes","press":"esc"},)"
                        R"({"window":"Update","click":{"name":"Later"}}]})"));
}

// A mask of a long secret costs much to build (a key file of 100 KiB took seconds and hundreds of
// MB), and a run built one again for each text it masked: now it builds one, for its live board,
// its output and its result alike.
TEST_F(DesktopRunTest, ARunBuildsItsSecretMaskOnce) {
  auto test = desktop_test(
      "app.step('type');\nprint('one hunter2-secret');\napp.step('again');\nprint('two hunter2-secret');\n");
  test.secrets = {{"pw", "hunter2-secret"}, {"other", "s3cret-too"}};
  RunOptions options;
  options.live = live::LiveBoard::create("desk", live::RunKind::Manual, api::EngineKind::Desktop);
  const std::string script = "read\nok " + std::string(kActive) + "\nread\nok " + std::string(kWindow) +
                             "\nread\nok {\"interrupted\":[]}\n";
  const std::size_t before = api::SecretMask::builds_for_test();
  const auto result = run(script, test, options);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  EXPECT_THAT(result.output.value_or(""), HasSubstr("one <secret:pw>\ntwo <secret:pw>"));
  EXPECT_EQ(api::SecretMask::builds_for_test() - before, 1u);
}

// A script that hands the run texts in a loop makes it keep no more than its budgets: each text
// cut, steps and soft failures past their budgets dropped, and the result says what it dropped. An
// ordinary run keeps its texts whole.
TEST_F(DesktopRunTest, TheScriptsTextsAreKeptWithinTheRunsBudgets) {
  const std::string big = "const big = 'x'.repeat(1 << 20);\n";
  struct Case {
    std::string name;
    std::string script;
    api::RunOutcome outcome;
    std::string message_start;
    std::string message_end;
    std::size_t steps;
    std::size_t soft_failures;
    std::string output;
  };
  const std::string cut = "\u2026 [1032192 more bytes of the masked text not kept]";
  const Case cases[] = {
      {"soft failures", big + "for (let i = 0; i < 20; i++) app.softAssert(false, big);\n",
       api::RunOutcome::Failed, "20 soft assertions failed: [start line 2] xxx", cut, 1, 6,
       "[14 soft failures not kept]\n"},
      // The last step is kept past the budget too.
      {"step names", big + "for (let i = 0; i < 20; i++) app.step(big);\n", api::RunOutcome::Passed, "", "",
       7, 0, "[13 steps not kept]\n"},
      // The engine cut it: what it left out was never masked, and is not counted as masked text.
      {"an uncaught throw", "throw 'y'.repeat(30000000);\n", api::RunOutcome::Error, "script error: yyy",
       "yyy\u2026", 1, 0, ""},
      {"an ordinary run", "app.step('type');\napp.softAssert(false, 'm');\n", api::RunOutcome::Failed,
       "soft assertion failed: m", "", 1, 1, ""},
  };
  const std::string worker_script = "read\nok " + std::string(kActive) + "\nread\nok " +
                                    std::string(kWindow) + "\nread\nok {\"interrupted\":[]}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto test = desktop_test(c.script);
    test.limits.max_step_bytes = 100'000;
    test.limits.max_soft_failure_bytes = 100'000;
    const auto result = run(worker_script, test);
    EXPECT_EQ(result.result, c.outcome);
    const std::string message = result.message.value_or("");
    EXPECT_THAT(message, StartsWith(c.message_start));
    EXPECT_THAT(message, EndsWith(c.message_end));
    EXPECT_LE(message.size(), 100'000u);
    EXPECT_EQ(result.steps.size(), c.steps);
    for (const auto& step : result.steps) EXPECT_LE(step.name.size(), api::kScriptTextBytes + cut.size());
    if (c.steps > 1) {
      EXPECT_EQ(result.steps.back().name, std::string(16384, 'x') + cut);
    }
    EXPECT_EQ(result.soft_failures.size(), c.soft_failures);
    if (c.soft_failures > 1) {
      for (const auto& failure : result.soft_failures)
        EXPECT_EQ(failure.message, std::string(16384, 'x') + cut);
    }
    // A run that did not pass also names its desktop session after the notes.
    if (c.output.empty()) {
      EXPECT_THAT(result.output.value_or(""), Not(HasSubstr("not kept")));
    } else {
      EXPECT_THAT(result.output.value_or(""), StartsWith(c.output));
    }
  }
}

// Past the budget of steps, the calls go on in the last kept step; a failure there had been told
// under that step's name (a test of 2,000 rows failing at row 1990 named row 1755). The step that
// fails and the last step are kept under their own names; the count of those not kept stays.
TEST_F(DesktopRunTest, TheStepThatFailsAndTheLastStepAreKeptPastTheStepBudget) {
  // Ten steps of eight-byte names fit the budget.
  const std::string rows =
      "for (let i = 0; i < 2000; i++) {\n"
      "  app.step('row ' + String(i).padStart(4, '0'));\n";
  struct Case {
    std::string name;
    std::string script;
    api::RunOutcome outcome;
    std::string last_step;
    api::StepOutcome last_outcome;
    std::string not_kept;
    std::vector<api::SoftFailure> soft_failures;
  };
  const Case cases[] = {
      {"a failure",
       rows + "  app.assert(i !== 1990, 'row 1990: wrong');\n}\n",
       api::RunOutcome::Failed,
       "row 1990",
       api::StepOutcome::Failed,
       "[1980 steps not kept]",
       {}},
      {"a soft failure",
       rows + "  app.softAssert(i !== 1990, 'row 1990: wrong');\n}\n",
       api::RunOutcome::Failed,
       "row 1999",
       api::StepOutcome::Failed,
       "[1989 steps not kept]",
       {{"row 1990: wrong", 3, "row 1990"}}},
      {"a pass",
       rows + "}\n",
       api::RunOutcome::Passed,
       "row 1999",
       api::StepOutcome::Passed,
       "[1989 steps not kept]",
       {}},
  };
  const std::string worker_script = "read\nok " + std::string(kActive) + "\nread\nok " +
                                    std::string(kWindow) + "\nread\nok {\"interrupted\":[]}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto test = desktop_test(c.script);
    test.limits.max_step_bytes = 10 * (64 + 8);
    const auto result = run(worker_script, test);
    EXPECT_EQ(result.result, c.outcome) << result.message.value_or("");
    ASSERT_EQ(result.steps.size(), 11u);
    EXPECT_EQ(result.steps[9].name, "row 0009");
    EXPECT_EQ(result.steps.back().name, c.last_step);
    // Each is numbered as it ran, the ones not kept counted.
    for (std::size_t at = 0; at < 10; ++at) EXPECT_EQ(result.steps[at].number, at + 1);
    EXPECT_EQ(result.steps.back().number, std::stoul(c.last_step.substr(4)) + 1);
    EXPECT_EQ(result.steps.back().result, c.last_outcome);
    if (c.outcome == api::RunOutcome::Failed && c.soft_failures.empty()) {
      EXPECT_EQ(result.steps.back().line, 3u);
    }
    EXPECT_EQ(result.soft_failures, c.soft_failures);
    EXPECT_THAT(result.output.value_or(""), StartsWith(c.not_kept + "\n"));
  }
}

// The promise callbacks that a script leaves run after it as the language runs them: harmless ones
// leave a soft failure recorded before them the run's outcome, where they had ended the run as an
// error of their own; a rejection left without a handler is the run's error, with its line.
TEST_F(DesktopRunTest, PromiseCallbacksLeaveASoftFailureInTheResult) {
  struct Case {
    std::string script;
    api::RunOutcome outcome;
    std::string message;
  };
  const Case cases[] = {
      {"app.softAssert(false, 'm');\nPromise.resolve().then(() => {});\n", api::RunOutcome::Failed,
       "soft assertion failed: m"},
      {"app.softAssert(false, 'm');\nPromise.reject(new Error('boom')).catch(() => {});\n",
       api::RunOutcome::Failed, "soft assertion failed: m"},
      {"app.softAssert(false, 'm');\nPromise.reject(new Error('boom'));\n", api::RunOutcome::Error,
       "script error: boom"},
  };
  const std::string worker_script = "read\nok " + std::string(kActive) + "\nread\nok " +
                                    std::string(kWindow) + "\nread\nok {\"interrupted\":[]}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto result = run(worker_script, desktop_test(c.script));
    EXPECT_EQ(result.result, c.outcome);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.soft_failures, (std::vector<api::SoftFailure>{{"m", 1, "start"}}));
    ASSERT_FALSE(result.steps.empty());
    EXPECT_EQ(result.steps.back().line, c.outcome == api::RunOutcome::Error
                                            ? std::optional<std::uint32_t>(2)
                                            : std::optional<std::uint32_t>(1));
  }
}

}  // namespace
}  // namespace tav::runner::run
