/*
 * Runs script calls such as step, print, assert and softAssert against a run's state, and checks
 * both their answers and what they leave behind: steps, output, soft failures, action records and
 * the run's failure. LoopRun owns the parts of one run and drives run_call and finish_phase to
 * their end, so a test reads as a plain sequence of calls. State carries over between the calls of
 * one LoopRun, and once a failure is recorded the later calls answer that the run has ended. The
 * cleanup phase is set up by filling main_result, opening a step named "cleanup" and setting
 * cleanup_placeholder.
 */
#include "runner/steps/step_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "runner/calls/run_records.h"
#include "runner/capture/action_log.h"
#include "runner/surface/run_surfaces.h"

namespace tav::runner::steps {
namespace {

using namespace std::chrono_literals;

// A run over a desktop surface without a worker: the calls under test never reach the surface.
struct LoopRun {
  explicit LoopRun(std::chrono::seconds budget = 60s)
      : control(engine::run_control_new(budget)),
        state(input, options, surface::desktop_surface(surface::DesktopParts{}), control,
              std::chrono::steady_clock::now()) {
    // Without evidence, finishing a step asks for no screenshot or snapshot, which this surface
    // has no worker to take.
    input.evidence = spec::EvidenceMode::Off;
  }

  // Runs `work` on an io_context of its own until nothing is left to do. The completion handler
  // fills `out` before run() returns, so `work` must be able to finish without anything outside
  // this context.
  template <typename T>
  T wait(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr, T value) { out = std::move(value); });
    io.run();
    return std::move(*out);
  }

  engine::ScriptReply call(std::string_view op, std::string_view args,
                           std::optional<std::uint32_t> line = std::nullopt) {
    // Named rather than passed as a temporary, so that the arguments outlive the coroutine that
    // reads them.
    const json::Value parsed = json::parse(args).value();
    return wait(run_call(state, op, parsed, line));
  }

  std::vector<std::string> step_names() const {
    std::vector<std::string> names;
    for (const api::Step& step : state.steps) names.push_back(step.name);
    return names;
  }

  // The order matters: members are initialized as declared, and `state` is built from the three
  // above it. Tests change `input` and `options` after construction, and the calls see the change.
  run::RunInput input;
  run::RunOptions options;
  std::shared_ptr<engine::RunControl> control;
  calls::RunState state;
};

// The placeholder for a reply that holds a value lets a failed comparison show that the call
// succeeded instead of reading an absent error.
std::string error_of(const engine::ScriptReply& reply) {
  return reply.as_error() ? *reply.as_error() : "(a value)";
}

TEST(RunCall, PrintAndStepsNeitherCountNorTrace) {
  LoopRun run;
  // With no actions allowed, a print or step that counted as one would end the run here.
  run.input.limits.max_actions = 0;
  run.state.actions = std::make_unique<capture::ActionLog>(1000, api::SecretMask());
  EXPECT_TRUE(run.call("print", "[5]").as_value());
  EXPECT_TRUE(run.call("print", R"(["hi"])").as_value());
  // The number 5 printed only its line break, and the string "hi" printed its text and a line
  // break.
  EXPECT_EQ(run.state.output, "\nhi\n");
  EXPECT_TRUE(run.call("step", R"(["A"])").as_value());
  EXPECT_TRUE(run.call("step", R"(["B"])").as_value());
  EXPECT_TRUE(run.call("step", R"(["B"])").as_value());
  // A repeated name opens a new step; it does not continue the one before.
  EXPECT_EQ(run.step_names(), (std::vector<std::string>{"A", "B", "B"}));
  EXPECT_GE(run.state.steps[1].offset_ms, run.state.steps[0].offset_ms + run.state.steps[0].duration_ms);
  EXPECT_TRUE(run.state.actions->records().empty());
  EXPECT_FALSE(run.control->failure());
}

TEST(RunCall, StopsAfterTheNamedStep) {
  LoopRun run;
  // The run goes on through step A and ends when the next step call arrives, so B is refused and
  // never recorded.
  run.options.stop_after_step = "A";
  EXPECT_TRUE(run.call("step", R"(["A"])").as_value());
  EXPECT_EQ(error_of(run.call("step", R"(["B"])")), "the run has ended");
  const auto failure = run.control->failure();
  ASSERT_TRUE(failure);
  // The stop travels as a RunFailure whose outcome is Passed, which is why finish_phase below
  // reports a passed phase that still has a message.
  EXPECT_EQ(*failure,
            (engine::RunFailure{"stopped after step \"A\"", std::nullopt, true, api::RunOutcome::Passed}));
  EXPECT_EQ(run.step_names(), std::vector<std::string>{"A"});
  const calls::PhaseResult phase = run.wait(finish_phase(run.state, failure));
  EXPECT_EQ(phase.outcome, api::RunOutcome::Passed);
  EXPECT_EQ(phase.message, "stopped after step \"A\"");
  EXPECT_EQ(run.state.steps[0].result, api::StepOutcome::Passed);
}

TEST(RunCall, RecordsFailuresWithTheirMessages) {
  struct Case {
    std::string op;
    std::string args;
    std::string answer;
    api::RunOutcome outcome;
  };
  // A failed assertion gives the outcome Failed; a misused call, a secret that can't be given or
  // an exceeded bound gives Error.
  const Case cases[] = {
      {"step", R"([""])", "step: a step needs a name", api::RunOutcome::Error},
      {"step", "[]", "step: a step needs a name", api::RunOutcome::Error},
      {"assert", "[]", "assertion failed", api::RunOutcome::Failed},
      {"assert", R"(["x"])", "x", api::RunOutcome::Failed},
      {"secret", R"(["db"])", "secret: \"db\" is not one of the test's secrets", api::RunOutcome::Error},
      {"secret", R"(["held"])",
       "secret: \"held\" has no value here: trial runs and exploration get no secrets unless "
       "allowInUnreviewed = "
       "true; run the test locally with --secrets, or with a monitor",
       api::RunOutcome::Error},
      {"secret", R"(["why"])", "secret: \"why\" has no value here: not reviewed", api::RunOutcome::Error},
      {"click", R"(["#a"])", "bounds: more than 0 actions", api::RunOutcome::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + c.args);
    // Each case needs a fresh run, since its failure ends the run.
    LoopRun run;
    run.input.limits.max_actions = 0;
    // A secret withheld without a reason gets the general explanation, one with a reason gets that
    // reason, and "db", which is in neither list, is reported as unknown.
    run.input.withheld_secrets = {{"held", std::nullopt}, {"why", "not reviewed"}};
    EXPECT_EQ(error_of(run.call(c.op, c.args, 4)), c.answer);
    const auto failure = run.control->failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, c.answer);
    EXPECT_EQ(failure->outcome, c.outcome);
    EXPECT_EQ(failure->line, 4u);
    // Every later call meets the ended run.
    EXPECT_EQ(error_of(run.call("print", R"(["x"])")), "the run has ended");
  }
}

TEST(RunCall, AnswersKnownSecretsAndSoftAssertionsWithNull) {
  LoopRun run;
  run.input.secrets = {{"pw", "hunter2"}};
  run.state.actions = std::make_unique<capture::ActionLog>(1000, api::SecretMask(run.input.secrets));
  EXPECT_TRUE(run.call("secret", R"(["pw"])").as_value());
  EXPECT_TRUE(run.call("step", R"(["Login"])").as_value());
  EXPECT_TRUE(run.call("softAssert", "[true]").as_value());
  // The number 1 does not pass as true, so this fails with the default message; the call still
  // answers with a value and the run goes on.
  EXPECT_TRUE(run.call("softAssert", "[1]", 7).as_value());
  EXPECT_TRUE(run.call("softAssert", R"([false, "m"])", 8).as_value());
  EXPECT_FALSE(run.control->failure());
  const std::vector<api::SoftFailure> expected{{"soft assertion failed", 7, "Login"}, {"m", 8, "Login"}};
  EXPECT_EQ(run.state.soft_failures, expected);
  const auto& records = run.state.actions->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].outcome, api::RunOutcome::Passed);
  EXPECT_EQ(records[2].outcome, api::RunOutcome::Failed);
  EXPECT_EQ(records[2].error, "m");
  EXPECT_EQ(records[2].line, 8u);
  EXPECT_FALSE(run.state.pending_soft_message);
}

// The calls of a step past the budget go on in the last kept step; a soft failure there names the
// step where it failed, which had been the last kept one, and the phase that ends in such a step
// keeps it under its own name.
TEST(RunCall, StepsPastTheBudgetAreCountedAndTheLastKeptOneGoesOn) {
  LoopRun run;
  // Room for exactly two steps with names of one byte: A and B use it up, and C is the first to be
  // dropped.
  run.input.limits.max_step_bytes = 2 * calls::kKeptRecordBytes + 2;
  EXPECT_TRUE(run.call("step", R"(["A"])").as_value());
  EXPECT_TRUE(run.call("step", R"(["B"])").as_value());
  EXPECT_TRUE(run.call("step", R"(["C"])").as_value());
  EXPECT_TRUE(run.call("softAssert", R"([false, "m"])", 5).as_value());
  EXPECT_EQ(run.step_names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(run.state.steps_dropped, 1u);
  EXPECT_EQ(run.state.soft_failures, (std::vector<api::SoftFailure>{{"m", 5, "C"}}));
  EXPECT_TRUE(run.state.step_open);
  EXPECT_TRUE(run.call("step", R"(["D"])").as_value());
  EXPECT_EQ(run.state.steps_dropped, 2u);

  const engine::RunFailure failure{"x", 7, false, api::RunOutcome::Failed};
  // D was dropped when it opened, but the phase ends in it, so it is added after all to carry the
  // failure. The count of dropped steps falls from 2 to 1, leaving only C.
  run.state.main_result = run.wait(finish_phase(run.state, failure));
  EXPECT_EQ(run.step_names(), (std::vector<std::string>{"A", "B", "D"}));
  EXPECT_EQ(run.state.steps.back().result, api::StepOutcome::Failed);
  EXPECT_EQ(run.state.steps.back().error, "x");
  // B also took the calls made in C and D, yet the failure is not put on it.
  EXPECT_EQ(run.state.steps[1].result, api::StepOutcome::Passed);
  EXPECT_EQ(run.state.steps_dropped, 1u);

  // Opened directly, this step is kept although the budget is spent; the step "x" after it is the
  // one dropped, which raises the count to 2.
  calls::start_step(run.state, "cleanup");
  run.state.cleanup_placeholder = true;
  EXPECT_TRUE(run.call("step", R"(["x"])").as_value());
  EXPECT_EQ(run.step_names(), (std::vector<std::string>{"A", "B", "D", "cleanup"}));
  EXPECT_TRUE(run.state.cleanup_placeholder);
  EXPECT_EQ(run.state.steps_dropped, 2u);
  (void)run.wait(finish_phase(run.state, std::nullopt));
  // Ending the phase in the dropped "x" gives the placeholder its name, so no fifth step appears
  // and the count returns to 1.
  EXPECT_EQ(run.step_names(), (std::vector<std::string>{"A", "B", "D", "cleanup: x"}));
  EXPECT_EQ(run.state.steps_dropped, 1u);
}

TEST(RunCall, AnEndedDeadlineEndsEveryCall) {
  // A budget of zero is used up before the first call, so print writes nothing and the failure
  // takes that call's line.
  LoopRun run(0s);
  EXPECT_EQ(error_of(run.call("print", R"(["x"])", 3)), "the run has ended");
  const auto failure = run.control->failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->line, 3u);
  EXPECT_EQ(run.state.output, "");
}

TEST(RunCall, CleanupStepsReplaceThePlaceholder) {
  LoopRun named;
  named.input.limits.cleanup_actions = 0;
  // A main result marks the run as being in cleanup: step names get the "cleanup: " prefix, and
  // actions count against cleanup_actions.
  named.state.main_result = calls::PhaseResult{};
  calls::start_step(named.state, "cleanup");
  named.state.cleanup_placeholder = true;
  EXPECT_TRUE(named.call("step", R"(["log out"])").as_value());
  EXPECT_EQ(named.step_names(), std::vector<std::string>{"cleanup: log out"});
  EXPECT_EQ(error_of(named.call("click", R"(["#a"])")), "bounds: more than 0 cleanup actions");

  LoopRun unnamed;
  unnamed.state.main_result = calls::PhaseResult{};
  calls::start_step(unnamed.state, "cleanup");
  unnamed.state.cleanup_placeholder = true;
  // A call made before any named step turns the placeholder into a real step, so the next step is
  // added after it instead of renaming it.
  EXPECT_TRUE(unnamed.call("print", R"(["x"])").as_value());
  EXPECT_FALSE(unnamed.state.cleanup_placeholder);
  EXPECT_TRUE(unnamed.call("step", R"(["x"])").as_value());
  EXPECT_EQ(unnamed.step_names(), (std::vector<std::string>{"cleanup", "cleanup: x"}));
}

TEST(FinishPhase, PutsTheFailureOnTheRunningStep) {
  // With no step and no failure, ending the phase creates nothing.
  LoopRun quiet;
  const calls::PhaseResult passed = quiet.wait(finish_phase(quiet.state, std::nullopt));
  EXPECT_EQ(passed.outcome, api::RunOutcome::Passed);
  EXPECT_FALSE(passed.message);
  EXPECT_TRUE(quiet.state.steps.empty());

  LoopRun failed;
  const calls::PhaseResult result = failed.wait(
      finish_phase(failed.state, engine::RunFailure{"click: gone", 12, false, api::RunOutcome::Failed}));
  EXPECT_EQ(result.outcome, api::RunOutcome::Failed);
  EXPECT_EQ(result.message, "click: gone");
  ASSERT_EQ(failed.state.steps.size(), 1u);
  EXPECT_EQ(failed.state.steps[0].name, "start");
  EXPECT_EQ(failed.state.steps[0].result, api::StepOutcome::Failed);
  EXPECT_EQ(failed.state.steps[0].error, "click: gone");
  EXPECT_EQ(failed.state.steps[0].line, 12u);
  EXPECT_FALSE(failed.state.step_open);
}

}  // namespace
}  // namespace tav::runner::steps
