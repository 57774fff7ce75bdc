// A desktop exploration session over the real engines and the fake worker: opened on the admitted
// app with the desktop held for it, stepped, observed and closed, after which the desktop is clean
// and free again; while it is open, a second desktop session is refused as busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "agent/engines/engines_fixture.h"
#include "agent/explore/explore_context.h"
#include "testing/eventually.h"

namespace tav::agent::engines {
namespace {

using engines_testing::EnginesTest;
using engines_testing::kNotepadWorker;

class ExploreDesktopTest : public EnginesTest {
 protected:
  std::shared_ptr<explore::ExploreContext> context(
      std::shared_ptr<runs::Engines> engines,
      std::chrono::seconds trial_desktop_wait = std::chrono::seconds(60)) {
    explore::ExploreContextOptions options;
    options.sessions = 2;
    options.desktop = true;
    options.clock = clock_;
    options.trial_desktop_wait = trial_desktop_wait;
    // No answer is posted here: the answers are asked for directly.
    return std::make_shared<explore::ExploreContext>(
        runtime_.executor(), client::build_agent_client("http://127.0.0.1:9", client::TlsFiles{}).value(),
        "tvr_token", std::move(engines), nullptr, options);
  }
  json::Value ask(const std::shared_ptr<explore::ExploreContext>& explore, std::string op, json::Value body,
                  Uuid session) {
    const wire::ExploreRequest request{Uuid::new_v4(), session, std::move(op), std::move(body)};
    auto answered = runtime_.run(explore::explore_answer_for(explore, request));
    EXPECT_TRUE(answered);
    return answered ? answered.value() : json::Value();
  }
  // Engines whose worker runs Notepad, the only app listed, with the desktop recovered and free.
  std::shared_ptr<RunnerEngines> notepad_engines() {
    worker_script(kNotepadWorker);
    EnginesSettings settings = user_settings();
    settings.desktop_apps = {"Notepad"};
    auto built = engines(settings);
    recover_markers(*built);
    return built;
  }
};

TEST_F(ExploreDesktopTest, ADesktopSessionOpensStepsObservesAndCloses) {
  const auto built = notepad_engines();
  auto explore = context(built);
  const auto session = Uuid::new_v4();

  const auto opened = ask(explore, "open", json::Value{{"app", "NOTEPAD"}}, session);
  ASSERT_EQ(opened.value("result", ""), "passed") << json::write_compact(opened);
  EXPECT_EQ(opened.at("app"), "notepad");
  EXPECT_EQ(opened.at("title"), "Untitled - Notepad");
  EXPECT_EQ(opened.at("url"), "");
  EXPECT_EQ(opened.at("snapshot"),
            "- window \"Untitled - Notepad\"\n  - edit \"Text editor\"\n  - button \"Close\"\n");
  ASSERT_TRUE(built->desktop_holder().has_value());
  EXPECT_EQ(built->desktop_holder()->kind, wire::RunKind::Session);
  EXPECT_EQ(built->desktop_holder()->session, session);
  EXPECT_EQ(ask(explore, "open", json::Value{{"app", "notepad"}}, Uuid::new_v4()).value("error", ""),
            "the desktop of this runner is busy: exploration session of NOTEPAD; try again shortly");

  const auto stepped = ask(explore, "do", json::Value{{"script", "print('typed');"}}, session);
  EXPECT_EQ(stepped.value("result", ""), "passed") << json::write_compact(stepped);
  EXPECT_EQ(stepped.value("output", ""), "typed\n");
  const auto refused =
      ask(explore, "do", json::Value{{"script", "app.goto('https://example.com');"}}, session);
  EXPECT_EQ(refused.value("result", ""), "error");
  EXPECT_THAT(refused.value("message", ""), ::testing::StartsWith("script check: "));
  const auto seen = ask(explore, "observe", json::Value{{"screenshot", true}}, session);
  EXPECT_EQ(seen.value("result", ""), "passed") << json::write_compact(seen);
  EXPECT_EQ(seen.at("snapshot"), opened.at("snapshot"));

  EXPECT_EQ(ask(explore, "close", json::Value::object(), session), json::Value::object());
  EXPECT_EQ(built->desktop_holder(), std::nullopt);
  EXPECT_THAT(logged(), ::testing::HasSubstr("exploration session stopped session=" + session.to_string()));
  EXPECT_THAT(logged(),
              ::testing::HasSubstr(
                  "desktop cleanup after the exploration session: closed 1 window: Untitled - Notepad"));
  const std::string requests = worker_requests();
  EXPECT_NE(requests.find("\"op\":\"start_app\",\"app\":\"notepad\""), std::string::npos) << requests;
  EXPECT_NE(requests.find("\"op\":\"close\""), std::string::npos) << requests;
  EXPECT_EQ(ask(explore, "observe", json::Value::object(), session).value("error", ""),
            "this runner does not hold the session (it restarted, or the session expired)");
  markers_written(*built);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "desktop-run.json"));
}

// A desktop trial waits for the desktop that a session holds on the exploration's clock, however
// long the wait, and says who holds the desktop when it gives up.
TEST_F(ExploreDesktopTest, ATrialWaitsForAHeldDesktopOnTheExplorationsClock) {
  const auto built = notepad_engines();
  // Longer than a test may wait in real time (`eventually`'s bound), so that only the clock ends it.
  auto explore = context(built, std::chrono::minutes(3));
  const auto session = Uuid::new_v4();
  ASSERT_EQ(ask(explore, "open", json::Value{{"app", "notepad"}}, session).value("result", ""), "passed");
  const auto test = json::parse(R"({"name":"ledger","timeout":"30s","desktop":{"app":"notepad"},"script":"",)"
                                R"("script_hash":"h"})")
                        .value();
  const std::size_t sleeping = clock_->sleepers();
  auto trial = std::async(std::launch::async, [&] {
    return ask(explore, "try", json::Value{{"test", test}}, Uuid::new_v4());
  });
  const bool on_the_clock = tav::testing::eventually([&] { return clock_->sleepers() > sleeping; });
  clock_->advance(std::chrono::minutes(3));
  const auto answer = trial.get();
  EXPECT_TRUE(on_the_clock) << "the trial's wait for the desktop is not on the exploration's clock";
  EXPECT_EQ(answer.value("error", ""),
            "the desktop of this runner stayed busy (exploration session of notepad)");
  EXPECT_EQ(ask(explore, "close", json::Value::object(), session), json::Value::object());
}

}  // namespace
}  // namespace tav::agent::engines
