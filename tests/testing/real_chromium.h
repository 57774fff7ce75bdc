// A fixture for tests against the installed headless Chromium. As root the browser needs
// --no-sandbox, which the runner takes from TAVOLIN_NO_SANDBOX ("true" or "false").
#pragma once

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "runner/browser/launch.h"
#include "testing/eventually.h"

namespace tav::runner::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How long a test waits for one answer of the browser before it reports a hang. Only a hang comes
// near it: a machine busy with other builds slows a large page's answer to tens of seconds, and
// a bound a slow answer can pass fails the test for the machine's load rather than for the code.
inline constexpr auto kBound = 120s;

// The processes of the browser's process group that are still alive (zombies waiting for their
// reaper count as ended).
inline std::vector<pid_t> live_group_members(pid_t group) {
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

using tav::testing::eventually;

inline browser::BrowserOptions real_browser_options() {
  browser::BrowserOptions options;
  const char* no_sandbox = std::getenv("TAVOLIN_NO_SANDBOX");
  const std::string setting = no_sandbox == nullptr ? "false" : no_sandbox;
  EXPECT_TRUE(setting == "true" || setting == "false") << "TAVOLIN_NO_SANDBOX must be true or false";
  options.no_sandbox = setting == "true";
  // Without a GPU process the browser starts reliably on machines without graphics.
  options.chromium_args = {"--disable-gpu"};
  return options;
}

// The browser that the tests of one suite share, on a runtime of its own: started in the suite's
// `SetUpTestSuite`, closed in its `TearDownTestSuite`. When it does not start, `browser` stays null
// and the reason is returned for the suite's tests to fail with: a failure in `SetUpTestSuite` itself
// would have gtest report every test of the suite as skipped, which hides that nothing was checked.
inline std::string launch_suite_browser(async::Runtime*& runtime, browser::BrowserProcess*& browser) {
  runtime = new async::Runtime(2);
  auto launched = runtime->run(browser::launch_browser(real_browser_options()));
  if (!launched) return launched.error().text();
  if (!launched.value()) return launched.value().error().text();
  browser = std::move(launched).value().value().release();
  return {};
}

inline void close_suite_browser(async::Runtime*& runtime, browser::BrowserProcess*& browser) {
  if (browser != nullptr)
    (void)runtime->run(browser::close_browser(std::unique_ptr<browser::BrowserProcess>(browser)));
  browser = nullptr;
  delete runtime;
  runtime = nullptr;
}

class RealChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!browser::find_chromium(std::nullopt)) GTEST_SKIP() << "no Chromium installed";
  }

  // `task` on the test's strand, where the tasks that keep a page's state run as a run's do.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto outcome = runtime_.run(async::on_strand(strand_, std::move(task)));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().text();
    return std::move(outcome).value();
  }

  cdp::CdpResult<json::Value> command(const std::shared_ptr<cdp::CdpConnection>& connection,
                                      std::optional<std::string> session, std::string method,
                                      json::Value params = json::Value::object()) {
    auto outcome = run(async::with_timeout(
        cdp::send_command(connection, std::move(session), std::move(method), std::move(params)), kBound));
    if (!outcome) return cdp::CdpError::protocol("test", "no answer within the bound");
    return std::move(outcome).value();
  }

  // The next event on `receiver` that `wanted` accepts, skipping others; none within the bound.
  template <typename Wanted>
  std::optional<cdp::CdpEvent> next_event(cdp::EventReceiver& receiver, Wanted wanted) {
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
  std::optional<std::string> open_page(browser::BrowserProcess& browser,
                                       std::optional<cdp::EventSender> channel = std::nullopt,
                                       cdp::EventReceiver* receiver = nullptr) {
    std::optional<cdp::EventReceiver> own_receiver;
    if (!channel) {
      auto [sender, new_receiver] = cdp::make_event_channel();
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
    const auto attached = next_event(*receiver, [&](const cdp::CdpEvent& event) {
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

  std::unique_ptr<browser::BrowserProcess> launch() {
    auto launched = run(browser::launch_browser(real_browser_options()));
    EXPECT_TRUE(launched.has_value()) << launched.error().text();
    return launched ? std::move(launched).value() : nullptr;
  }

  async::Runtime runtime_{2};
  asio::any_io_executor strand_ = async::task_strand(runtime_.executor());
  std::string context_id_;  // of the last `open_page`
  std::string target_id_;
};

}  // namespace tav::runner::testing
