// The actionability wait over scripted tries: its cadence, the options of each try, its messages, and
// an abandoned try whose DevTools answer arrives after the wait gave up on it.
#include "runner/input/actionability.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/cdp/fake_peer.h"
#include "runner/input/internal/actionable_wait.h"
#include "testing/eventually.h"
#include "testing/json_members.h"

namespace tav::runner::input {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = ActionableKind;
using tav::testing::member_at;

ActionableState state(Kind kind, std::string by = {}) {
  return ActionableState{.kind = kind, .by = std::move(by)};
}

TEST(ActionableState, ReadsThePageAnswer) {
  const struct {
    const char* answer;
    ActionableState read;
  } cases[] = {
      {R"({"state":"ok","x":10,"y":2.5})", ActionableState{.kind = Kind::Ok, .x = 10, .y = 2.5}},
      {R"({"state":"ok","x":"1"})", ActionableState{.kind = Kind::Ok}},
      {R"({"state":"ok","x":-3})", ActionableState{.kind = Kind::Ok, .x = -3}},
      {R"({"state":"covered","by":"<div id=\"a\">"})", state(Kind::Covered, R"(<div id="a">)")},
      {R"({"state":"covered"})", state(Kind::Covered, "another element")},
      {R"({"state":"nopointer","by":"<p>"})", state(Kind::NoPointer, "<p>")},
      {R"({"state":"hidden"})", state(Kind::Hidden)},
      {R"({"state":"disabled"})", state(Kind::Disabled)},
      {R"({"state":"readonly"})", state(Kind::ReadOnly)},
      {R"({"state":"moving"})", state(Kind::Moving)},
      {R"({"state":"unrendered"})", state(Kind::Unrendered)},
      {R"({"state":"outside"})", state(Kind::Outside)},
      {R"({"state":"not-editable","tag":"div","role":""})",
       ActionableState{.kind = Kind::NotEditable, .tag = "div", .role = "none"}},
      {R"({"state":"not-editable","tag":3,"role":"textbox"})",
       ActionableState{.kind = Kind::NotEditable, .tag = "?", .role = "textbox"}},
      {R"({"state":"gone"})", state(Kind::Detached)},
      {R"({"state":"detached"})", state(Kind::Detached)},
      {R"(null)", state(Kind::Detached)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(read_actionable_state(json::parse(c.answer).value(), api::SecretMask()), c.read);
  }
}

// The page cuts the id of what covers an element at 40 characters and its class at 60; a secret
// across a cut left its head in the clear, where the run's mask no longer finds it. Each head is
// masked on its own, at its end too when the page cut it.
TEST(ActionableState, NamesTheCoveringElementWithTheSecretsMaskedInEachCutHead) {
  const api::SecretMask secrets(std::map<std::string, std::string>{{"token", "Zq7Wm2XkP4vR9sT1"}});
  const struct {
    const char* by;
    const char* described;
  } cases[] = {
      {R"("nothing")", "nothing"},
      {R"({"tag":"div","id":{"text":"xxZq7Wm2Xk","cut":true},"cls":{"text":"a Zq7Wm2","cut":true}})",
       R"(<div id="xx<secret:token>" class="a <secret:token>">)"},
      {R"({"tag":"p","id":{"text":"Zq7Wm2XkP4vR9sT1 z","cut":false},"cls":null})",
       R"(<p id="<secret:token> z">)"},
      // Uncut, the end of a head is kept: it is the whole id, which the run masks as any text.
      {R"({"tag":"p","id":{"text":"xxZq7Wm2Xk","cut":false}})", R"(<p id="xxZq7Wm2Xk">)"},
      {R"({"tag":"span","id":null,"cls":{"text":"menu open","cut":false}})", R"(<span class="menu open">)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.by);
    const json::Value by = json::parse(c.by).value();
    EXPECT_EQ(hit_description(&by, secrets), c.described);
    const json::Value answer{{"state", "covered"}, {"by", by}};
    EXPECT_EQ(read_actionable_state(answer, secrets).by, c.described);
  }
  EXPECT_EQ(hit_description(nullptr, secrets), std::nullopt);
}

TEST(ActionableState, NamesTheStateInTheFailureMessage) {
  const struct {
    ActionableState state;
    const char* message;
  } cases[] = {
      {state(Kind::NoElement), "no element matches X"},
      {state(Kind::Hidden), "no visible element matches X"},
      {state(Kind::Disabled), "X is disabled"},
      {state(Kind::ReadOnly), "X is read-only"},
      {state(Kind::Moving), "X is still moving"},
      {state(Kind::Unrendered), "X is still moving"},
      {state(Kind::Covered, "<div>"), "X is covered by <div>"},
      {state(Kind::NoPointer, "<a>"), "X does not receive pointer events (they reach <a>)"},
      {state(Kind::Outside), "X cannot be scrolled into view"},
      {state(Kind::Detached), "X was detached from the page on every try"},
      {state(Kind::NoAnswer), "X: the page did not answer within the action wait"},
  };
  for (const auto& c : cases) EXPECT_EQ(actionable_failure_message(c.state, "X"), c.message);
}

// A try that answers the next scripted outcome and notes when and with which options it ran.
struct ScriptedTries {
  std::deque<page::FrameResult<CheckOutcome>> outcomes;
  std::vector<ActionableOptions> options;
  std::vector<Clock::time_point> started;

  internal::CheckTry as_try() {
    return [this](ActionableOptions these) -> asio::awaitable<page::FrameResult<CheckOutcome>> {
      options.push_back(these);
      started.push_back(Clock::now());
      page::FrameResult<CheckOutcome> next =
          outcomes.size() > 1 ? std::move(outcomes.front()) : outcomes.front();
      if (outcomes.size() > 1) outcomes.pop_front();
      co_return next;
    };
  }
};

page::FrameResult<CheckOutcome> not_ready(Kind kind, std::string by = {}) {
  return CheckOutcome{state(kind, std::move(by))};
}
page::FrameResult<CheckOutcome> ready() {
  return CheckOutcome{ActionablePoint{.element = page::ElementHandle{.object_id = "el"}, .x = 5, .y = 6}};
}

class ActionableWait : public ::testing::Test {
 protected:
  api::StepResult<ActionablePoint> wait(ScriptedTries& tries, Clock::duration budget,
                                        ActionableOptions options = {.stable = true, .hit = true}) {
    auto outcome =
        runtime_.run(internal::wait_with(Clock::now() + budget, *control_, "X", options, tries.as_try()));
    EXPECT_TRUE(outcome.has_value());
    return std::move(outcome).value();
  }

  async::Runtime runtime_{1};
  std::shared_ptr<engine::RunControl> control_ = engine::run_control_new(60s);
};

TEST_F(ActionableWait, AnElementReadyAtOnceTakesOneTry) {
  ScriptedTries tries{.outcomes = {ready()}};
  const auto waited = wait(tries, 5s);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited.value().x, 5);
  EXPECT_EQ(tries.options.size(), 1u);
  EXPECT_FALSE(tries.options[0].unrendered);
  EXPECT_TRUE(tries.options[0].stable);
}

TEST_F(ActionableWait, PausesTwentyThenFiftyThenAHundredMilliseconds) {
  ScriptedTries tries{.outcomes = {not_ready(Kind::Covered, "<a>"), not_ready(Kind::Covered, "<a>"),
                                   not_ready(Kind::Covered, "<a>"), not_ready(Kind::Moving), ready()}};
  ASSERT_TRUE(wait(tries, 10s));
  ASSERT_EQ(tries.started.size(), 5u);
  // Lower bounds only: a loaded machine may pause longer, never shorter.
  EXPECT_GE(tries.started[1] - tries.started[0], 20ms);
  EXPECT_GE(tries.started[2] - tries.started[1], 50ms);
  EXPECT_GE(tries.started[3] - tries.started[2], 100ms);
  EXPECT_GE(tries.started[4] - tries.started[3], 50ms);
}

TEST_F(ActionableWait, AcceptsAnUnrenderedFrameAfterThreeUnrenderedTriesInARow) {
  ScriptedTries tries{.outcomes = {not_ready(Kind::Unrendered), not_ready(Kind::Unrendered),
                                   not_ready(Kind::Unrendered), not_ready(Kind::Hidden),
                                   not_ready(Kind::Unrendered), not_ready(Kind::Unrendered),
                                   not_ready(Kind::Unrendered), not_ready(Kind::Unrendered), ready()}};
  ASSERT_TRUE(wait(tries, 10s));
  std::vector<bool> unrendered;
  for (const auto& options : tries.options) unrendered.push_back(options.unrendered);
  EXPECT_EQ(unrendered, (std::vector<bool>{false, false, false, true, false, false, false, true, true}));
}

TEST_F(ActionableWait, FailsAtTheDeadlineWithTheLastState) {
  ScriptedTries tries{
      .outcomes = {not_ready(Kind::Hidden), not_ready(Kind::Covered, "<div class=\"modal\">")}};
  const auto waited = wait(tries, 300ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), api::StepError::fail(R"(X is covered by <div class="modal">)"));
}

TEST_F(ActionableWait, APassedDeadlineStillGetsOneTryAndNoPause) {
  ScriptedTries tries{.outcomes = {not_ready(Kind::Disabled)}};
  const auto waited = wait(tries, -1s);
  EXPECT_EQ(waited.error(), api::StepError::fail("X is disabled"));
  EXPECT_EQ(tries.options.size(), 1u);
}

TEST_F(ActionableWait, RetriesGoneFramesAsDetachedAndEndsAtOnceOnOtherErrors) {
  ScriptedTries gone{.outcomes = {page::FrameError::vanished()}};
  EXPECT_EQ(wait(gone, 200ms).error(), api::StepError::fail("X was detached from the page on every try"));
  EXPECT_GT(gone.options.size(), 1u);

  ScriptedTries failing{.outcomes = {page::FrameError::failed(api::StepError::error("page script: boom"))}};
  EXPECT_EQ(wait(failing, 5s).error(), api::StepError::error("page script: boom"));
  EXPECT_EQ(failing.options.size(), 1u);
}

TEST_F(ActionableWait, AnExpiredRunStopsTheWaitBeforeAnyTry) {
  control_->cancel("stopped by the test");
  ScriptedTries tries{.outcomes = {ready()}};
  EXPECT_EQ(wait(tries, 5s).error(), api::StepError::stopped());
  EXPECT_TRUE(tries.options.empty());
}

// A try whose DevTools command the browser answers only after the wait dropped it: the wait ends
// with the state it had, and the late answer is dropped by the connection without touching the
// dropped try's state. The run's clock is a manual one, so that the second try surely starts before
// the deadline and its time runs out only when the test says so.
TEST(ActionableWaitLateAnswer, DropsTheAnswerOfAnAbandonedTry) {
  testing::FakePeer peer;
  auto clock = std::make_shared<time::ManualClock>(time::Timestamp{});
  auto control = engine::run_control_new(60s, clock);
  std::atomic<int> tries = 0;
  internal::CheckTry hanging = [&](ActionableOptions) -> asio::awaitable<page::FrameResult<CheckOutcome>> {
    if (++tries == 1) co_return CheckOutcome{state(Kind::Covered, "<aside>")};
    json::Value params = json::Value::object();
    params["objectId"] = "el";
    auto answer = co_await cdp::send_command(peer.connection(), std::string("S"), "Runtime.callFunctionOn",
                                             std::move(params));
    if (!answer) co_return page::frames_error(answer.error());
    co_return CheckOutcome{read_actionable_state(answer.value(), api::SecretMask())};
  };
  auto waiting = peer.start(internal::wait_with(clock->monotonic_now() + 10s, *control, "X",
                                                ActionableOptions{.hit = true}, std::move(hanging)));
  // The pause after the first try passes. A try's own time limit is a wake-up on the clock for a
  // moment too, so the clock moves in steps of the pause: a step too many costs a sliver of the 10 s.
  ASSERT_TRUE(tav::testing::eventually([&] {
    if (tries >= 2) return true;
    if (clock->sleepers() > 0) clock->advance(20ms);
    return false;
  }));
  const auto sent = peer.next_command();
  EXPECT_EQ(member_at(sent, "/method"), "Runtime.callFunctionOn");
  // The second try's time limit, and with it the deadline, pass with its command unanswered.
  ASSERT_TRUE(tav::testing::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(20s);
  const auto waited = testing::FakePeer::finish(waiting);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), api::StepError::fail("X is covered by <aside>"));
  EXPECT_EQ(tries, 2);

  const std::string late =
      R"({"id":)" + json::write_compact(member_at(sent, "/id")) +
      R"(,"sessionId":"S","result":{"result":{"type":"object","value":{"state":"ok"}}}})";
  peer.send(late);
  auto after = peer.command(std::nullopt, "Browser.getVersion");
  const auto next = peer.next_command();
  peer.send(R"({"id":)" + json::write_compact(member_at(next, "/id")) + R"(,"result":{"product":"test"}})");
  const auto answered = testing::FakePeer::finish(after);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(member_at(answered.value(), "/product"), "test");
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
}

}  // namespace
}  // namespace tav::runner::input
