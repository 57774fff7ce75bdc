// The reads of a page that stops answering (a command that a reload swallowed): each ends at its
// step's own time-out and says that the page did not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/sleep.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/engine/run_control.h"
#include "runner/steps/read_steps.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::steps {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Finds a visible element at every wait; the first `lost_looks` looks and every read of a text or a
// table are never answered: each waits on `clock` until it is cancelled.
struct SilentPage : testing::FakeSurface {
  explicit SilentPage(const time::Clock& clock) : clock(clock) {}

  const time::Clock& clock;
  int lost_looks = 0;
  mutable int looks = 0;

  static surface::Located visible() {
    page::ElementHandle element;
    element.visible = true;
    return surface::Located(element);
  }
  asio::awaitable<void> never_answered() const {
    co_await async::sleep_until(clock, clock.monotonic_now() + 1h);
  }

  Op<std::optional<surface::Located>> wait_state(Deadline, const api::ScriptSelector&, surface::WantedState,
                                                 const surface::TestFiles&) const override {
    co_return visible();
  }
  Op<std::optional<surface::Located>> locate(const api::ScriptSelector&,
                                             const surface::TestFiles&) const override {
    if (looks++ < lost_looks) co_await never_answered();
    co_return visible();
  }
  Op<surface::ReadTable> read_table(Deadline, const api::ScriptSelector&) const override {
    co_await never_answered();
    co_return surface::ReadTable{};
  }
  Op<api::ReceivedText> read_text(const std::optional<surface::Located>&) const override {
    co_await never_answered();
    co_return api::ReceivedText{};
  }
};

using ReadStep = asio::awaitable<api::StepResult<json::Value>> (*)(calls::RunState&, const json::Value&);

struct ReadStepOutcome {
  // "fail: <message>" and the like, or none when the step had not ended within a minute.
  std::optional<std::string> text;
  std::chrono::milliseconds took{};
};

// `step` on a run whose clock the test moves on in steps of 10 ms whenever the step sleeps on it.
ReadStepOutcome run_read_step(SilentPage& page, time::ManualClock& clock, ReadStep step, const char* args) {
  run::RunInput input;
  run::RunOptions options;
  std::shared_ptr<surface::RunSurface> surface(std::shared_ptr<void>(), &page);
  const std::shared_ptr<const time::Clock> shared(std::shared_ptr<void>(), &clock);
  calls::RunState state(input, options, std::move(surface), engine::run_control_new(60s, shared),
                        clock.monotonic_now());
  const json::Value call_args = json::parse(args).value();
  ReadStepOutcome outcome;
  auto call = [&]() -> asio::awaitable<void> {
    auto answer = co_await step(state, call_args);
    outcome.text = answer ? "ok" : "fail: " + answer.error().message();
  };
  const auto start = clock.monotonic_now();
  asio::io_context io;
  asio::co_spawn(io, call(), asio::detached);
  while (!outcome.text && clock.monotonic_now() - start < 60s) {
    if (io.poll() == 0) clock.advance(10ms);
  }
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic_now() - start);
  return outcome;
}

// A read after the guard's wait had no limit and held its step to the run's deadline; expectText
// whose looks were never answered told of an element that matched nothing. Each message names the
// wait the step was given (10 s, or the script's time-out), not the time its last try took past it.
TEST(ReadSteps, AReadThatThePageDoesNotAnswerEndsAtItsStepsTimeOut) {
  struct Case {
    const char* name;
    ReadStep step;
    const char* args;
    int lost_looks;
    const char* outcome;
    std::chrono::milliseconds took;
  };
  const Case cases[] = {
      {"a read after the guard", &read_text_step, R"(["#total"])", 0,
       "fail: the page did not answer within 10.0s", 10000ms},
      {"a table read", &read_table_step, R"(["#total"])", 0, "fail: the page did not answer within 10.0s",
       12000ms},
      {"a read of the page", &read_text_step, "[null]", 0, "fail: the page did not answer within 10.0s",
       10000ms},
      {"looks never answered", &expect_text_step, R"([["#total"], "42", {"timeout": 2000}])", 1000,
       "fail: expected \"42\" in { css: \"#total\" }, but the page did not answer within 2.0s", 2100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    time::ManualClock clock{time::Timestamp{}};
    SilentPage page(clock);
    page.lost_looks = c.lost_looks;
    const ReadStepOutcome outcome = run_read_step(page, clock, c.step, c.args);
    ASSERT_TRUE(outcome.text.has_value()) << "the step had not ended after a minute";
    EXPECT_EQ(*outcome.text, c.outcome);
    EXPECT_EQ(outcome.took, c.took);
  }
}

}  // namespace
}  // namespace tav::runner::steps
