/*
 * Checks how a step's deadline is derived from its timeout and the run's deadline, and which
 * waitFor calls are refused with which message. Both tests build the run's gate by hand. The
 * deadline test uses a clock that stands still, while the refusal test runs the wait_for coroutine
 * on a real runtime and reads the error it ends with.
 */
#include "runner/page/waits.h"

#include <gtest/gtest.h>

#include "base/async/runtime.h"

namespace tav::runner::page {
namespace {

using namespace std::chrono_literals;

TEST(StepDeadline, NeverGoesPastTheRunsDeadline) {
  // The run's clock stands still, so the step's deadline is exact.
  const auto clock = std::make_shared<time::ManualClock>(time::Timestamp{});
  const auto run_deadline = clock->monotonic_now() + 10s;
  const api::RunGate gate{.expired = [] { return false; },
                          .fail = nullptr,
                          .deadline = [&] { return run_deadline; },
                          .clock = clock};
  // A missing, negative or infinite timeout falls back to the run's deadline, and so does 60,000
  // ms, which is past the run's 10 s.
  EXPECT_EQ(step_deadline(gate, std::nullopt), run_deadline);
  EXPECT_EQ(step_deadline(gate, -1.0), run_deadline);
  EXPECT_EQ(step_deadline(gate, std::numeric_limits<double>::infinity()), run_deadline);
  EXPECT_EQ(step_deadline(gate, 60'000.0), run_deadline);
  // Fractions of a millisecond are cut off, not rounded: 250.9 gives 250 ms.
  EXPECT_EQ(step_deadline(gate, 250.9), clock->monotonic_now() + 250ms);
}

TEST(WaitFor, RefusesWrongCallsBeforeWaiting) {
  async::Runtime runtime(2);
  const api::RunGate gate{.expired = [] { return false; },
                          .fail = nullptr,
                          .deadline = [] { return std::chrono::steady_clock::now() + 10s; }};
  struct Case {
    const char* kind;
    const char* object;
    const char* options;
    const char* message;
  };
  // The options' shape and names are checked before the need for a browser. Of two unknown
  // options, the first by name is reported, not the first written.
  const Case cases[] = {
      {"dialog", R"({"dialog":"x"})", R"("fast")",
       R"(options must be an object such as { timeout: … }, not "fast")"},
      {"dialog", R"({"dialog":"x"})", R"({"zeta":1,"alpha":2})",
       R"(unknown option "alpha" (known: timeout))"},
      {"dialog", R"({"dialog":"x"})", R"({"timeout":"5"})", "waitFor({ dialog }) is for browser tests"},
      {"response", R"({"response":"x"})", "null", "waitFor({ response }) is for browser tests"},
      {"download", R"({"download":1})", "null",
       R"(download must be a text the download's name contains ("": any))"},
      {"download", R"({"download":"x"})", "null", "waitFor({ download }) is for browser tests"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    // Only the gate is set, so waits that need a page end in the browser-tests message.
    WaitContext context{.gate = &gate};
    const auto object = json::parse(test.object).value();
    const auto options = json::parse(test.options).value();
    auto outcome = runtime.run(wait_for(context, test.kind, object, options));
    // Two results are nested: the outer says whether the coroutine ran to its end, the inner is
    // the wait's own outcome.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome.value().has_value());
    EXPECT_EQ(outcome.value().error(), api::StepError::error(test.message));
  }
}

}  // namespace
}  // namespace tav::runner::page
