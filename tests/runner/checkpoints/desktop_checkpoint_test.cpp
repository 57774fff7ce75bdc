// The checkpoints on the desktop, against the desktop client's scripted fake worker: each request
// that a checkpoint sends is answered by the next line of the worker's script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../../desktop/client/worker_test_support.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "base/json/value.h"
#include "checkpoint_outcome.h"
#include "runner/checkpoints/checkpoint.h"
#include "runner/engine/run_control.h"
#include "runner/surface/desktop_run.h"
#include "runner/surface/run_surfaces.h"
#include "testing/temp_dir.h"

namespace tav::runner::checkpoints {
namespace {

using namespace std::chrono_literals;

// The CheckBox role matters here: a value check on this element asks the worker a second time for
// the checked state, so a script that answers with it needs two replies.
constexpr std::string_view kAgreeBox =
    R"({"id":7,"role":"CheckBox","name":"Agree","visible":true,"enabled":true,)"
    R"("bounds":{"x":1,"y":2,"width":10,"height":10},"window":"Form"})";
// An Edit carries its text in the element itself, so a text expectation is settled by this one
// reply.
constexpr std::string_view kNameField =
    R"({"id":8,"role":"Edit","name":"Name","value":"Ada","visible":true,"enabled":true,)"
    R"("bounds":{"x":1,"y":20,"width":90,"height":10},"window":"Form"})";

class DesktopCheckpointTest : public ::testing::Test {
 protected:
  // Runs `op` on a desktop whose worker follows `script` after its greeting; "ok <json>",
  // "fail: <message>", "error: <message>" or "stopped".
  std::string check(std::string_view script, std::string_view op, std::string_view args) {
    // Starting the worker uses up the greeting, so `script` holds only what the checkpoint's own
    // requests consume. It must be empty or end in a newline, because "serve" is appended straight
    // after it.
    const std::string full = "read\nhello 5\n" + std::string(script) + "serve\n";
    auto started =
        runtime_.run(desktop::client::start_worker(desktop::testing::fake_worker(temp_, full), false, {}));
    // The outer result is tested before the inner one, since the client is only there when both
    // hold a value.
    if (!started || !started.value()) return "the fake worker did not start";
    auto run = std::make_shared<surface::DesktopRun>();
    run->client = started.value().value();
    run->control = control_;
    calls::RunState state(input_, options_, surface::desktop_surface(surface::DesktopParts{run->client, run}),
                          control_, std::chrono::steady_clock::now());
    auto call_args = json::parse(args);
    if (!call_args) return "bad arguments";
    // The 30s limit is shorter than the 60s given to `control_`, so a checkpoint that stalls comes
    // back as "no outcome in time".
    auto outcome = runtime_.run(async::with_timeout(run_checkpoint(state, op, call_args.value()), 30s));
    // The worker is ended before the outcome is looked at, so a timeout ends it as well.
    desktop::client::end_worker(*run->client);
    if (!outcome || !outcome.value()) return "no outcome in time";
    const auto& result = outcome.value().value();
    return testing::checkpoint_outcome(result);
  }

  async::Runtime runtime_{1};
  tav::testing::TempDir temp_;
  run::RunInput input_;
  run::RunOptions options_;
  // One control serves each `check` call of a test, while the worker, the run and the state are
  // new for each call.
  std::shared_ptr<engine::RunControl> control_ = engine::run_control_new(60s);
};

TEST_F(DesktopCheckpointTest, ValueOfACheckBoxComesFromTheWorkersState) {
  // The first reply finds the box, the second gives its state. The worker's text "true" is
  // reported as a plain true because the expectation is a boolean.
  const std::string script =
      "read\nok " + std::string(kAgreeBox) + "\nread\nok {\"method\":\"none\",\"checked\":\"true\"}\n";
  EXPECT_EQ(check(script, "expectValue", R"([{"automationId": "agree"}, true])"), "ok true");
}

TEST_F(DesktopCheckpointTest, ValueOfAFieldFailsWithWhatWasSeen) {
  // The script can be used twice because each `check` starts its own worker. With timeout 0 the
  // mismatch is reported from what was seen.
  const std::string script = "read\nok " + std::string(kNameField) + "\n";
  EXPECT_EQ(check(script, "expectValue", R"([{"automationId": "name"}, "Ada"])"), R"(ok "Ada")");
  EXPECT_EQ(check(script, "expectValue", R"([{"automationId": "name"}, "Bob", {"timeout": 0}])"),
            R"(fail: expected value of { automationId: "name" } to be "Bob", got "Ada")");
}

TEST_F(DesktopCheckpointTest, UrlIsForBrowserTestsAndVisibilityAsksTheWorker) {
  // No replies are scripted, and the argument 5 is not even a text: the refusal for desktop runs
  // comes ahead of any complaint about the argument.
  EXPECT_EQ(check("", "expectUrl", "[5]"), "error: app.expectUrl is for browser tests");
  // A null element means that nothing matched, which satisfies expectHidden and fails
  // expectVisible.
  const std::string gone = "read\nok null\n";
  EXPECT_EQ(check(gone, "expectHidden", R"([{"automationId": "name"}])"), "ok null");
  EXPECT_THAT(check(gone, "expectVisible", R"([{"automationId": "name"}, {"timeout": 0}])"),
              ::testing::HasSubstr("but no matching element was found"));
}

}  // namespace
}  // namespace tav::runner::checkpoints
