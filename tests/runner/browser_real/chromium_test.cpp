// Against the installed headless Chromium: discovery, launch, the DevTools connection and routing with
// a real browser, and the close. As root the browser needs --no-sandbox, which the runner takes from
// TAVOLIN_NO_SANDBOX ("true" or "false").
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "runner/browser/launch.h"

namespace tav::runner {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr auto kBound = 30s;

// The processes of the browser's process group that are still alive (zombies waiting for their
// reaper count as ended).
std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    pid_t process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != 'Z' && state != 'X') members.push_back(pid);
  }
  ::closedir(proc);
  return members;
}

template <typename Predicate>
bool eventually(Predicate predicate) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

BrowserOptions real_browser_options() {
  BrowserOptions options;
  const char* no_sandbox = std::getenv("TAVOLIN_NO_SANDBOX");
  const std::string setting = no_sandbox == nullptr ? "false" : no_sandbox;
  EXPECT_TRUE(setting == "true" || setting == "false") << "TAVOLIN_NO_SANDBOX must be true or false";
  options.no_sandbox = setting == "true";
  // Without a GPU process the browser starts reliably on machines without graphics.
  options.chromium_args = {"--disable-gpu"};
  return options;
}

class RealChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_chromium(std::nullopt)) GTEST_SKIP() << "no Chromium installed";
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto outcome = runtime_.run(std::move(task));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().text();
    return std::move(outcome).value();
  }

  CdpResult<json::Value> command(const std::shared_ptr<CdpConnection>& connection,
                                 std::optional<std::string> session, std::string method,
                                 json::Value params = json::Value::object()) {
    auto outcome = run(async::with_timeout(
        send_command(connection, std::move(session), std::move(method), std::move(params)), kBound));
    if (!outcome) return CdpError::protocol("test", "no answer within the bound");
    return std::move(outcome).value();
  }

  // The next event on `receiver` that `wanted` accepts, skipping others; none within the bound.
  template <typename Wanted>
  std::optional<CdpEvent> next_event(EventReceiver& receiver, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = run(async::with_timeout(receiver.receive(), deadline - std::chrono::steady_clock::now()));
      if (!event || !event.value()) return std::nullopt;
      if (wanted(*event.value())) return std::move(*event.value());
    }
    return std::nullopt;
  }

  // A page in a new browser context routed to `channel` (a channel of its own when none is given),
  // attached and running: its session id.
  std::optional<std::string> open_page(BrowserProcess& browser,
                                       std::optional<EventSender> channel = std::nullopt,
                                       EventReceiver* receiver = nullptr) {
    std::optional<EventReceiver> own_receiver;
    if (!channel) {
      auto [sender, new_receiver] = make_event_channel();
      channel.emplace(std::move(sender));
      own_receiver.emplace(std::move(new_receiver));
      receiver = &*own_receiver;
    }
    const auto& connection = browser.connection;
    const auto context = command(connection, std::nullopt, "Target.createBrowserContext",
                                 json::Value{{"disposeOnDetach", true}});
    if (!context) return std::nullopt;
    context_id_ = context.value()["browserContextId"].get<std::string>();
    connection->route_context(context_id_, *channel);
    const auto target = command(connection, std::nullopt, "Target.createTarget",
                                json::Value{{"url", "about:blank"}, {"browserContextId", context_id_}});
    if (!target) return std::nullopt;
    target_id_ = target.value()["targetId"].get<std::string>();
    const auto attached = next_event(*receiver, [&](const CdpEvent& event) {
      return event.method == "Target.attachedToTarget" && !event.session_id &&
             event.params["targetInfo"]["targetId"] == target_id_;
    });
    if (!attached) return std::nullopt;
    auto session = attached->params["sessionId"].get<std::string>();
    if (!command(connection, session, "Page.enable") ||
        !command(connection, session, "Runtime.runIfWaitingForDebugger")) {
      return std::nullopt;
    }
    return session;
  }

  std::unique_ptr<BrowserProcess> launch() {
    auto launched = run(launch_browser(real_browser_options()));
    EXPECT_TRUE(launched.has_value()) << launched.error().text();
    return launched ? std::move(launched).value() : nullptr;
  }

  async::Runtime runtime_{2};
  std::string context_id_;  // of the last `open_page`
  std::string target_id_;
};

TEST_F(RealChromium, LaunchesAnswersAndClosesWithoutLeavingAnything) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->product, BrowserProduct::Chromium);
  EXPECT_EQ(version_too_old(browser->product, browser->version), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(browser->files_dir));

  const auto version = command(browser->connection, std::nullopt, "Browser.getVersion");
  ASSERT_TRUE(version.has_value()) << version.error().text();
  EXPECT_THAT(version.value()["product"].get<std::string>(), ::testing::HasSubstr(browser->version));

  const auto unknown = command(browser->connection, std::nullopt, "Browser.noSuchMethod");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error().text(), ::testing::StartsWith("Browser.noSuchMethod: "));

  const pid_t group = browser->child.pid();
  const auto profile_dir = browser->profile_dir;
  const auto files_dir = browser->files_dir;
  auto connection = browser->connection;
  run(close_browser(std::move(browser)));
  EXPECT_TRUE(eventually([&] { return live_group_members(group).empty(); }));
  EXPECT_TRUE(eventually(
      [&] { return !std::filesystem::exists(profile_dir) && !std::filesystem::exists(files_dir); }));
  EXPECT_TRUE(eventually([&] { return connection->is_closed(); }));
  const auto after = command(connection, std::nullopt, "Browser.getVersion");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "browser connection closed");
}

TEST_F(RealChromium, RoutesTheEventsOfATestsContextToItsChannel) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  const auto& connection = browser->connection;
  auto [sender, receiver] = make_event_channel();
  const auto session = open_page(*browser, sender, &receiver);
  ASSERT_TRUE(session.has_value());
  const auto& target_id = target_id_;
  const auto sum = command(connection, *session, "Runtime.evaluate", json::Value{{"expression", "6 * 7"}});
  ASSERT_TRUE(sum.has_value()) << sum.error().text();
  EXPECT_EQ(sum.value()["result"]["value"], 42);

  ASSERT_TRUE(command(connection, *session, "Page.navigate",
                      json::Value{{"url", "data:text/html,<title>routed</title><p>hello</p>"}})
                  .has_value());
  const auto navigated = next_event(receiver, [&](const CdpEvent& event) {
    return event.method == "Page.frameNavigated" && event.session_id == *session;
  });
  ASSERT_TRUE(navigated.has_value());
  EXPECT_EQ(navigated->params["frame"]["id"], target_id);
  const auto loaded = next_event(receiver, [&](const CdpEvent& event) {
    return event.method == "Page.loadEventFired" && event.session_id == *session;
  });
  EXPECT_TRUE(loaded.has_value());

  connection->unroute_context(context_id_);
  ASSERT_TRUE(command(connection, std::nullopt, "Target.closeTarget", json::Value{{"targetId", target_id}})
                  .has_value());
  run(close_browser(std::move(browser)));
}

TEST_F(RealChromium, ABrowserThatIsKilledFailsItsWaitingCommands) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  auto connection = browser->connection;
  const auto session = open_page(*browser);
  ASSERT_TRUE(session.has_value());
  const pid_t group = browser->child.pid();
  // Ends the browser without a close request once the command below is waiting.
  std::thread killer([&] {
    if (eventually([&] { return connection->pending_commands() > 0; })) browser.reset();
  });
  const auto never = command(connection, *session, "Runtime.evaluate",
                             json::Value{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}});
  killer.join();
  EXPECT_EQ(browser, nullptr);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().text(), "browser connection closed");
  EXPECT_TRUE(eventually([&] { return live_group_members(group).empty(); }));
}

TEST_F(RealChromium, LetsTheStartPageThatNoTestOwnsRunDetached) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  // The blank page the browser opens at start attaches paused in no test's context: routing lets it
  // run and detaches from it.
  EXPECT_TRUE(eventually([&] {
    const auto targets = command(browser->connection, std::nullopt, "Target.getTargets");
    if (!targets) return false;
    bool any_page = false;
    for (const auto& info : targets.value()["targetInfos"]) {
      if (info["type"] != "page") continue;
      any_page = true;
      if (info["attached"] == true) return false;
    }
    return any_page;
  }));
  run(close_browser(std::move(browser)));
}

}  // namespace
}  // namespace tav::runner
