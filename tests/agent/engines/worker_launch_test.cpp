// Starting the desktop worker where the desktop mode says, its bring-up, and the console hand-off
// that it asks for.
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/engines/engines_fixture.h"
#include "base/async/race.h"
#include "base/json/value.h"
#include "testing/eventually.h"

namespace tav::agent::engines {
namespace {

namespace asio = boost::asio;
using engines_testing::EnginesTest;
using engines_testing::user_session;
using platform::SessionConnection;
using tav::testing::eventually;

// Drives the start of the desktop worker with a fake platform and a worker that follows a small
// text script, then checks the result from outside: where the process was started, what it was
// asked, the status and the log. A test sets the script and the platform first, then builds the
// engines and awaits ensure_worker, or launch_desktop_worker for the launch step alone. The value
// of a run has two levels, the run itself and the worker's result inside it, so both are checked
// before the inner one is read.
constexpr std::string_view kServingWorker = "on clean {}\nrespond\n";

// The search goes on one character after the last match, so overlapping matches count: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(EnginesTest, WorkerStartsInTheActiveSessionOfTheUser) {
  worker_script(kServingWorker);
  // The disconnected session stands first, so taking the user's first session would give 2; the
  // expected 3 shows that the connection state decides.
  platform_->set_sessions(
      {user_session(2, SessionConnection::Disconnected), user_session(3, SessionConnection::Active)});
  const auto built = engines(user_settings());
  auto worker = runtime_.run(built->ensure_worker());
  ASSERT_TRUE(worker);
  ASSERT_TRUE(worker.value()) << worker.value().error().text();
  EXPECT_EQ(platform_->linux_spawner().last_token_session(), 3u);
  EXPECT_EQ(platform_->linux_spawner().last_desktop(), "winsta0\\default");
  // The log line has session 1 although the launch went to session 3, so the logged number is not
  // the one used for the launch. The status below keeps the 3.
  EXPECT_NE(logged().find("desktop worker started session=1 user=tester"), std::string::npos);
  const wire::DesktopStatus status = built->desktop_status();
  // The session found for the user, the user as the worker named it.
  EXPECT_EQ(status.session, 3u);
  EXPECT_EQ(status.user, "tester");
  EXPECT_EQ(status.state, wire::SessionState::Active);
}

TEST_F(EnginesTest, LaunchRefusalsNameTheConfiguredUser) {
  struct Case {
    std::vector<platform::SignedInSession> sessions;
    Result<bool> admin;
    bool allow_admin;
    std::string failure;
  };
  // The rows follow the order of the checks: a session exists, it is active, the administrator
  // check works, and its answer is allowed. With two unusable sessions the text names the state of
  // the first. The third row allows administrators and still fails, so the permission does not
  // excuse a check that could not be made.
  const Case cases[] = {
      {{}, false, false, "u is not logged on; desktop tests need its session (autologon)"},
      {{user_session(2, SessionConnection::Disconnected), user_session(4, SessionConnection::Other)},
       false,
       false,
       "the session of u is not active (Disconnected)"},
      {{user_session(2, SessionConnection::Active)},
       Error("Access is denied. (os error 5)"),
       true,
       "checking whether u is an administrator: Access is denied. (os error 5)"},
      {{user_session(2, SessionConnection::Active)}, true, false, desktop_user_text("u")},
  };
  worker_script(kServingWorker);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.failure);
    platform_->set_sessions(each.sessions);
    platform_->set_admin(each.admin);
    EnginesSettings settings = user_settings();
    settings.desktop_mode = UserSession{"u", each.allow_admin};
    // Each case gets engines of its own, so a refusal remembered from the case before cannot
    // decide this one.
    auto launched = runtime_.run(engines(settings)->launch_desktop_worker());
    ASSERT_TRUE(launched);
    ASSERT_FALSE(launched.value());
    EXPECT_EQ(launched.value().error().text(), each.failure);
  }
  // The script would have served a worker that got started, so an empty record shows that no
  // refused launch reached one.
  EXPECT_EQ(worker_requests(), "");
}

TEST_F(EnginesTest, UnavailableModeFailsWithItsReasonAndAsksNothing) {
  EnginesSettings settings;
  settings.desktop_mode = DesktopUnavailable{"desktop_user is not set in agent.toml"};
  const auto built = engines(settings);
  // Read after the engines are built, so that just the queries made by ensure_worker can change
  // the count.
  const int queries = platform_->session_queries();
  auto worker = runtime_.run(built->ensure_worker());
  ASSERT_TRUE(worker);
  ASSERT_FALSE(worker.value());
  EXPECT_EQ(worker.value().error().text(), "desktop_user is not set in agent.toml");
  EXPECT_EQ(platform_->session_queries(), queries);
}

TEST_F(EnginesTest, WorkerOfAnotherProtocolIsRefusedAndEnded) {
  // The worker answers the first request with protocol 4, while 5 is accepted. The scripts here
  // that write their own hello carry this number, so a change of the protocol must change them
  // too.
  worker_script("read\nhello 4\n");
  EnginesSettings settings;
  settings.desktop_mode = OwnSession{};
  auto worker = runtime_.run(engines(settings)->ensure_worker());
  ASSERT_TRUE(worker);
  ASSERT_FALSE(worker.value());
  EXPECT_EQ(worker.value().error().text(), "desktop worker: the worker speaks protocol 4, this binary 5");
}

TEST_F(EnginesTest, OwnSessionWorkerGetsThePairedFlagOnlyWhenPaired) {
  for (const bool paired : {true, false}) {
    SCOPED_TRACE(paired);
    // After the hello the script reads one more request and answers it with the worker's own
    // command line, which is how the arguments get back to the test.
    worker_script("read\nhello 5\nread\nargs\nrespond\n");
    EnginesSettings settings;
    settings.desktop_mode = OwnSession{paired};
    // The engines come in as a parameter, which the coroutine frame keeps, so they live until the
    // worker has answered. Failures are returned as text too, so that the comparison below shows
    // the reason.
    auto args = runtime_.run([](std::shared_ptr<RunnerEngines> engines) -> asio::awaitable<std::string> {
      auto worker = co_await engines->launch_desktop_worker();
      if (!worker) co_return worker.error().text();
      // The kind of request does not matter here: the script answers whatever comes next with the
      // arguments.
      desktop::protocol::Op request = desktop::protocol::op::State{};
      auto answer = co_await desktop::client::worker_request(worker.value(), std::move(request));
      co_return answer ? json::write_compact(answer.value()) : answer.error().text();
    }(engines(settings)));
    ASSERT_TRUE(args);
    EXPECT_EQ(args.value(), paired ? R"(["desktop-worker","--paired"])" : R"(["desktop-worker"])");
  }
}

TEST_F(EnginesTest, TwoConcurrentEnsuresStartOneWorker) {
  worker_script(kServingWorker);
  const auto built = engines(user_settings());
  auto same = runtime_.run([](std::shared_ptr<RunnerEngines> engines) -> asio::awaitable<bool> {
    // An awaitable does not start before it is awaited, so both calls begin inside together() and
    // overlap. Awaiting them one after the other would just show that a finished worker is reused.
    auto one = engines->ensure_worker();
    auto other = engines->ensure_worker();
    auto [first, second] = co_await async::together(std::move(one), std::move(other));
    co_return first&& second&& first.value() == second.value();
  }(built));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same.value());
  // A worker is greeted once at its start, so a second hello would mean a second worker, even if
  // both callers had ended up with the same client.
  EXPECT_EQ(count_of(worker_requests(), "\"op\":\"hello\""), 1u);
}

TEST_F(EnginesTest, BringUpRegistersProfilesListsAppsAndResendsTheNote) {
  worker_script(
      "on apps [{\"name\":\"notepad\",\"title\":\"Notepad\",\"aliases\":[\"editor\"],\"kind\":\"exe\","
      "\"target\":\"C:\\\\Windows\\\\notepad.exe\"}]\non state "
      "{\"usable\":\"active\",\"session\":1,\"user\":\"tester\",\"screen\":{\"width\":1920,\"height\":1080,"
      "\"scale\":125}}\non clean {}\nrespond\n");
  EnginesSettings settings = user_settings();
  // The filter gives the title "Notepad", while the worker lists the app under the name "notepad".
  settings.desktop_apps = {"Notepad"};
  settings.desktop_app_profiles = {{"calc", desktop::protocol::AppProfile{"calc.exe"}}};
  const auto built = engines(settings);
  // The note is set and refreshed while there is no worker, so the notice found in the requests
  // below must have been sent to the worker that ensure_worker started.
  built->set_drained_note("Drained by the server");
  ASSERT_TRUE(runtime_.run(built->refresh_desktop_notice(0)));
  auto worker = runtime_.run(built->ensure_worker());
  ASSERT_TRUE(worker && worker.value());
  const std::string requests = worker_requests();
  EXPECT_NE(requests.find("\"op\":\"set_profiles\""), std::string::npos);
  EXPECT_NE(requests.find("\"op\":\"notice\",\"text\":\"Drained by the server\""), std::string::npos)
      << requests;
  const wire::DesktopStatus status = built->desktop_status();
  // One allowed app gives three names: its title, its alias and its name, in byte order, where the
  // capital N sorts before the e.
  EXPECT_EQ(status.app_names, (std::vector<std::string>{"Notepad", "editor", "notepad"}));
  ASSERT_TRUE(status.screen.has_value());
  EXPECT_EQ(status.screen->scale, 125u);
}

TEST_F(EnginesTest, AllAppsAndNoProfilesAskTheWorkerNeitherForAppsNorProfiles) {
  worker_script(kServingWorker);
  auto worker = runtime_.run(engines(user_settings())->ensure_worker());
  ASSERT_TRUE(worker && worker.value());
  // Read once ensure_worker has returned, when the requests of the bring-up are recorded; read
  // earlier, a missing op would prove nothing.
  const std::string requests = worker_requests();
  EXPECT_EQ(requests.find("\"op\":\"apps\""), std::string::npos);
  EXPECT_EQ(requests.find("\"op\":\"set_profiles\""), std::string::npos);
  EXPECT_EQ(requests.find("\"op\":\"notice\""), std::string::npos);
}

TEST_F(EnginesTest, RecordedAdministratorRefusalFailsAtOnce) {
  worker_script(kServingWorker);
  platform_->set_admin(true);
  const auto built = engines(user_settings());
  assess(*built);
  ASSERT_EQ(built->desktop_status().message, desktop_user_text("u"));
  // Taken after assess, so that its own lookups are left out. An unchanged count then shows that
  // the refusal came from the recorded state and not from a new check.
  const int queries = platform_->session_queries();
  auto worker = runtime_.run(built->ensure_worker());
  ASSERT_TRUE(worker);
  ASSERT_FALSE(worker.value());
  EXPECT_EQ(worker.value().error().text(), desktop_user_text("u"));
  EXPECT_EQ(platform_->session_queries(), queries);
}

// A worker that writes its detach line again and again (a person clicking the tray item, or a
// worker stuck in a loop) used to start one tscon per line, all at once for the same session.
TEST_F(EnginesTest, DetachLinesRunOneConsoleHandOffPerSessionAtATime) {
  worker_script(
      "read\nhello 5\nerr tavolin-agent: detach safely to console\nerr tavolin-agent: detach safely to "
      "console\n"
      "err tavolin-agent: detach safely to console\nerr tavolin-agent: desktop locked\non clean "
      "{}\nrespond\n");
  // Held before the worker starts, because its lines may be read during the bring-up. The first
  // tscon then stays running while the other two lines come in, which is the overlap under test.
  platform_->hold_tscon(true);
  const auto built = engines(user_settings());
  auto worker = runtime_.run(built->ensure_worker());
  ASSERT_TRUE(worker && worker.value());
  const auto client = worker.value().value();
  // The state line comes after the three detach lines: once it is recorded, all three were read.
  ASSERT_TRUE(eventually(
      [&] { return desktop::client::worker_desktop_state(*client) == desktop::protocol::Usable::Locked; }));
  ASSERT_TRUE(eventually([&] { return platform_->tscon_running() == 1; }));
  // One running tscon could also mean that another had come and gone; the list of calls rules that
  // out.
  EXPECT_EQ(platform_->tscon_calls(), (std::vector<std::uint32_t>{1}));
  platform_->hold_tscon(false);
  ASSERT_TRUE(eventually([&] {
    return logged().find("session transferred cleanly to physical console session=1") != std::string::npos;
  }));
  // The three lines are each logged, although they led to a single hand-off.
  EXPECT_EQ(count_of(logged(), "worker requested console detach; transferring session to console session=1"),
            3u);
}

TEST_F(EnginesTest, OwnSessionWorkerNeverHandsItsSessionToTheConsole) {
  worker_script(
      "read\nhello 5\nerr tavolin-agent: detach safely to console\nerr tavolin-agent: desktop "
      "locked\nrespond\n");
  EnginesSettings settings;
  settings.desktop_mode = OwnSession{};
  settings.desktop_apps = {"*"};
  auto worker = runtime_.run(engines(settings)->ensure_worker());
  ASSERT_TRUE(worker && worker.value());
  const auto client = worker.value().value();
  // The locked line follows the detach line in the script, so once that state is recorded the
  // detach line has been read, and the empty call list below means something.
  ASSERT_TRUE(eventually(
      [&] { return desktop::client::worker_desktop_state(*client) == desktop::protocol::Usable::Locked; }));
  EXPECT_TRUE(platform_->tscon_calls().empty());
}

}  // namespace
}  // namespace tav::agent::engines
