// The masks of the texts that steps take from a surface: what a check compares, what a script reads
// and what the run keeps. A check's verdict hangs on the secrets' exact forms found whole; a script
// reads the page's own text beside a secret that it merely resembles; what the run keeps is masked
// with every form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/engine/run_control.h"
#include "runner/steps/read_steps.h"
#include "runner/steps/step_loop.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::steps {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A surface that shows one text, read as it ended, and one tree.
struct ShowingSurface : testing::FakeSurface {
  explicit ShowingSurface(api::EngineKind kind) : FakeSurface(kind) {}

  api::ReceivedText text;
  json::Value tree;

  Op<std::optional<surface::Located>> locate(const api::ScriptSelector&,
                                             const surface::TestFiles&) const override {
    page::ElementHandle element;
    element.visible = true;
    co_return surface::Located(element);
  }
  Op<api::ReceivedText> read_text(const std::optional<surface::Located>&) const override { co_return text; }
  Op<json::Value> snapshot(page::SnapshotFor) const override { co_return tree; }
};

class SurfaceTexts : public ::testing::Test {
 protected:
  // Runs `call` on a run with `secrets` over `surface`, moving the run's clock on whenever it waits.
  template <typename Call>
  void run(ShowingSurface& surface, std::map<std::string, std::string> secrets, Call call) {
    input_.secrets = std::move(secrets);
    std::shared_ptr<surface::RunSurface> shared(std::shared_ptr<void>(), &surface);
    const std::shared_ptr<const time::Clock> clock(std::shared_ptr<void>(), &clock_);
    state_.emplace(input_, options_, std::move(shared), engine::run_control_new(60s, clock),
                   clock_.monotonic_now());
    bool done = false;
    auto body = [&]() -> asio::awaitable<void> {
      co_await call(*state_);
      done = true;
    };
    asio::io_context io;
    asio::co_spawn(io, body(), asio::detached);
    const auto start = clock_.monotonic_now();
    while (!done && clock_.monotonic_now() - start < 60s) {
      if (io.poll() == 0) clock_.advance(10ms);
    }
    ASSERT_TRUE(done) << "the call had not ended after a minute";
  }

  // The answer of `step` with `args`: "ok <JSON>" or "fail: <message>".
  std::string answer(ShowingSurface& surface, std::map<std::string, std::string> secrets,
                     asio::awaitable<api::StepResult<json::Value>> (*step)(calls::RunState&,
                                                                           const json::Value&),
                     const char* args) {
    std::string outcome;
    const json::Value call_args = json::parse(args).value();
    run(surface, std::move(secrets), [&](calls::RunState& state) -> asio::awaitable<void> {
      auto answered = co_await step(state, call_args);
      outcome =
          answered ? "ok " + json::write_compact(answered.value()) : "fail: " + answered.error().message();
    });
    return outcome;
  }

  time::ManualClock clock_{time::Timestamp{}};
  run::RunInput input_;
  run::RunOptions options_;
  std::optional<calls::RunState> state_;
};

// A text read as cut was masked with the cut rules before the comparison: a code that a page cut
// there, or that fills its field, was taken for the head of a secret, and the check failed where the
// page shows what was expected. The answer is masked as the script reads texts, its cut end too.
TEST_F(SurfaceTexts, ExpectTextComparesTheTextReadAsMaskedWholeWhateverItsEnd) {
  ShowingSurface page(api::EngineKind::Browser);
  const std::map<std::string, std::string> secrets{{"pw", "123456789"}, {"card", "4111111111111111"}};
  for (const api::TextEnd end : {api::TextEnd::Whole, api::TextEnd::Cut, api::TextEnd::MayBeCut}) {
    SCOPED_TRACE(static_cast<int>(end));
    page.text = api::ReceivedText{"code 123456", end};
    const std::string answered =
        answer(page, secrets, &expect_text_step, R"(["#c", "code 123456", {"timeout": 0}])");
    EXPECT_EQ(answered, end == api::TextEnd::Whole ? R"(ok "code 123456")" : R"(ok "code <secret:pw>")");
    page.text = api::ReceivedText{"111111", end};
    EXPECT_THAT(
        answer(page, secrets, &expect_text_step, R"(["#c", "111111", {"exact": true, "timeout": 0}])"),
        ::testing::StartsWith("ok "));
  }
}

// A page that shows "Forgot password?" beside the secret password cannot pass a check that expects
// that text: the note said that two equal texts "differ inside a masked secret". It says why.
TEST_F(SurfaceTexts, ExpectTextSaysThatAnExpectedTextHoldingASecretCannotMatch) {
  ShowingSurface page(api::EngineKind::Browser);
  page.text = api::ReceivedText{"Forgot password?", api::TextEnd::Whole};
  EXPECT_EQ(
      answer(page, {{"pw", "password"}}, &expect_text_step, R"(["#f", "Forgot password?", {"timeout": 0}])"),
      "fail: expected \"Forgot <secret:pw>?\" in { css: \"#f\" }, got \"Forgot <secret:pw>?\"" +
          std::string(api::kExpectedHoldsSecretNote));
  page.text = api::ReceivedText{"Hi TestUser!", api::TextEnd::Whole};
  EXPECT_EQ(
      answer(page, {{"user", "testuser"}}, &expect_text_step, R"(["#f", "Hi TESTUSER!", {"timeout": 0}])"),
      "fail: expected \"Hi <secret:user>!\" in { css: \"#f\" }, got \"Hi <secret:user>!\"" +
          std::string(api::kDifferInsideSecretsNote));
}

// A desktop's snapshot as the script reads it keeps the window's own text beside a secret that it
// resembles, and as the run keeps it (a step's evidence) masks it with every form: the evidence was
// masked with the exact forms only, as a script's text is.
TEST_F(SurfaceTexts, ADesktopSnapshotIsReadWithTheExactFormsAndKeptWithEveryForm) {
  ShowingSurface desktop(api::EngineKind::Desktop);
  desktop.tree = json::Value{{"role", "window"}, {"name", "Logged in as TestUser"}};
  const std::map<std::string, std::string> secrets{{"user", "testuser"}};
  EXPECT_EQ(answer(desktop, secrets, &snapshot_step, "[]"),
            R"(ok {"name":"Logged in as TestUser","role":"window"})");
  std::string kept;
  run(desktop, secrets, [&](calls::RunState& state) -> asio::awaitable<void> {
    state.steps.push_back(api::Step{.name = "look"});
    co_await capture_step_evidence(state, 0, std::nullopt, true);
    for (const auto& item : state.evidence) kept += item.bytes;
  });
  EXPECT_THAT(kept, HasSubstr("Logged in as <secret:user>"));
  EXPECT_THAT(kept, Not(HasSubstr("TestUser")));
}

}  // namespace
}  // namespace tav::runner::steps
