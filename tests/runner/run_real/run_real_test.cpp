// Whole runs against the installed headless Chromium, behind a real guard proxy: a run opens its
// context, starts at its URL, runs its script and ends passed, failed or error; a cancelled or
// hanging run ends promptly; and every run leaves no browser context, run directory or script
// thread behind.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../browser_real/real_chromium.h"
#include "../page_real/test_server.h"
#include "base/json/value.h"
#include "runner/live/live_board.h"
#include "runner/run/cancel_token.h"
#include "runner/run/run_test.h"
#include "runner/run/trial_run.h"

namespace tav::runner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TestServer;

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The script threads of this process: other threads (the runtime's pools) may come and go.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "tav-script") ++count;
  }
  return count;
}

// A loopback port that accepts connections and never answers: a page that never loads.
class SilentListener {
 public:
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(listener_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

bool shows_step(const LiveBoard& board, std::string_view name) {
  const auto shown = board.snapshot();
  return shown && std::any_of(shown->steps.begin(), shown->steps.end(),
                              [&](const LiveStep& step) { return step.name == name; });
}

std::string thread_names() {
  std::string names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  return names;
}

class RunRealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_chromium(std::nullopt)) GTEST_SKIP() << "no Chromium installed";
    testing::launch_suite_browser(runtime_, browser_);
    if (browser_ == nullptr) return;
    // One run first, so that what the process starts once (and keeps) is not taken for a leak.
    RunInput warm_up;
    warm_up.name = "warm-up";
    warm_up.browser = spec::Browser{};
    warm_up.browser->start_url = "about:blank";
    warm_up.script = "app.step('warm');\n";
    const RunOptions options;
    (void)runtime_->run(run_test(engine(), warm_up, options));
  }
  static void TearDownTestSuite() {
    testing::close_suite_browser(runtime_, browser_);
  }

  void SetUp() override {
    if (browser_ == nullptr) GTEST_SKIP() << "no browser";
    threads_before_ = thread_count();
  }

  // What every run must leave behind: no context of its own and no run directory.
  void TearDown() override {
    if (browser_ == nullptr) return;
    EXPECT_TRUE(testing::eventually([&] { return contexts().empty(); }))
        << "a browser context outlived its run";
    EXPECT_TRUE(testing::eventually([&] { return run_dirs() == 0; })) << "a run directory outlived its run";
  }

  // A cancelled or timed-out run ends its script's thread too.
  void expect_no_thread_left() {
    EXPECT_TRUE(testing::eventually([&] { return thread_count() <= threads_before_; }))
        << "a thread outlived its run: " << thread_names();
  }

  std::vector<std::string> contexts() {
    auto answer = runtime_->run(async::with_timeout(
        send_command(browser_->connection, std::nullopt, "Target.getBrowserContexts", json::Value::object()),
        testing::kBound));
    std::vector<std::string> ids;
    if (!answer || !answer.value() || !answer.value().value()) return {"no answer"};
    for (const auto& id : answer.value().value().value()["browserContextIds"])
      ids.push_back(id.get<std::string>());
    return ids;
  }

  std::size_t run_dirs() {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(browser_->files_dir, error)) {
      (void)entry;
      ++count;
    }
    return count;
  }

  RunInput test(std::string script, std::string start_path = "/") {
    RunInput input;
    input.name = "real";
    input.browser = spec::Browser{};
    input.browser->start_url = server_.url(start_path);
    input.script = std::move(script);
    input.evidence = spec::EvidenceMode::Off;
    input.secrets = {{"token", "s3cr3t-value"}};
    return input;
  }

  static RunEngine engine() {
    return BrowserEngine{.connection = browser_->connection,
                         .files_root = browser_->files_dir,
                         .bind_guard_proxy = guard_proxy_binder(runtime_->executor(), GuardProxyOptions{})};
  }

  std::future<RunResult> start(const RunInput& input, const RunOptions& options) {
    auto promise = std::make_shared<std::promise<RunResult>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime_->executor(), run_and_keep(engine(), input, options, promise), asio::detached);
    return future;
  }

  RunResult finish(std::future<RunResult>& running) {
    if (running.wait_for(testing::kBound * 2) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      std::abort();
    }
    return running.get();
  }

  RunResult run(const RunInput& input, const RunOptions& options = {}) {
    auto running = start(input, options);
    return finish(running);
  }

  static asio::awaitable<void> run_and_keep(RunEngine engine, const RunInput& input,
                                            const RunOptions& options,
                                            std::shared_ptr<std::promise<RunResult>> promise) {
    promise->set_value(co_await run_test(std::move(engine), input, options));
  }

  static inline async::Runtime* runtime_ = nullptr;
  static inline BrowserProcess* browser_ = nullptr;
  TestServer server_{TestServer::html(
      {{"/", "<title>start</title><p>hello</p>"}, {"/other", "<img src='http://blocked.example/x.png'>"}})};
  std::size_t threads_before_ = 0;
};

TEST_F(RunRealTest, ARunEndsPassedFailedOrErrorWithItsMessageStepsAndDuration) {
  struct Case {
    const char* name;
    std::string script;
    RunOutcome outcome;
    std::optional<std::string> message;
    std::vector<std::pair<std::string, StepOutcome>> steps;
  };
  const std::vector<Case> cases = {
      {"passed",
       "app.step('open');\nprint('hello');\napp.assert(true, 'fine');\n",
       RunOutcome::Passed,
       std::nullopt,
       {{"open", StepOutcome::Passed}}},
      {"failed",
       "app.step('first');\napp.assert(false, 'nope');\napp.step('second');\n",
       RunOutcome::Failed,
       "nope",
       {{"first", StepOutcome::Failed}, {"second", StepOutcome::NotRun}}},
      {"error",
       "app.step('first');\nthrow new Error('boom');\n",
       RunOutcome::Error,
       "script error: boom",
       {{"first", StepOutcome::Error}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(test(c.script));
    EXPECT_EQ(result.result, c.outcome) << result.message.value_or("");
    EXPECT_EQ(result.message, c.message);
    ASSERT_EQ(result.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(result.steps[i].name, c.steps[i].first);
      EXPECT_EQ(result.steps[i].result, c.steps[i].second);
    }
    EXPECT_GT(result.duration_ms, 0u);
    EXPECT_EQ(result.test, "real");
  }
}

TEST_F(RunRealTest, ACleanupThatFailsAfterAPassedMainPartMakesTheRunAnError) {
  const auto result =
      run(test("app.cleanup(() => { app.assert(false, 'left over'); });\napp.step('main');\n"));
  EXPECT_EQ(result.result, RunOutcome::Error);
  ASSERT_TRUE(result.message.has_value());
  EXPECT_THAT(*result.message, StartsWith("cleanup failed: "));
  ASSERT_GE(result.steps.size(), 2u);
  EXPECT_EQ(result.steps[0].name, "main");
  EXPECT_EQ(result.steps[1].name, "cleanup");
}

TEST_F(RunRealTest, ACancelledRunEndsWithCancelledAndStillRunsItsCleanup) {
  RunOptions options;
  options.cancel = std::make_shared<CancelToken>();
  options.live = LiveBoard::create("real", RunKind::Case, LiveEngine::Browser);
  const auto input = test("app.cleanup(() => { print('tidied'); });\napp.step('spin');\nwhile (true) {}\n");
  auto running = start(input, options);
  // Mid-step: the script spins in its step until the token fires.
  EXPECT_TRUE(testing::eventually([&] { return shows_step(*options.live, "spin"); }));
  options.cancel->cancel();
  const auto result = finish(running);
  EXPECT_EQ(result.result, RunOutcome::Error);
  EXPECT_EQ(result.message, "cancelled");
  EXPECT_THAT(result.output.value_or(""), HasSubstr("tidied"));
  EXPECT_EQ(options.cancel.use_count(), 1) << "the watcher outlived its run";
  expect_no_thread_left();
}

TEST_F(RunRealTest, ATokenThatFiresDuringTheCleanupChangesNothing) {
  RunOptions options;
  options.cancel = std::make_shared<CancelToken>();
  options.live = LiveBoard::create("real", RunKind::Case, LiveEngine::Browser);
  const auto input = test(
      "app.cleanup(() => {\n"
      "  const begun = Date.now();\n"
      "  while (Date.now() - begun < 1500) {}\n"
      "  print('tidied');\n"
      "});\n"
      "app.step('main');\n");
  auto running = start(input, options);
  const auto in_cleanup = [&] { return shows_step(*options.live, "cleanup"); };
  EXPECT_TRUE(testing::eventually(in_cleanup));
  options.cancel->cancel();
  const auto result = finish(running);
  EXPECT_EQ(result.result, RunOutcome::Passed) << result.message.value_or("");
  EXPECT_EQ(result.message, std::nullopt);
  EXPECT_THAT(result.output.value_or(""), HasSubstr("tidied"));
  expect_no_thread_left();
}

TEST_F(RunRealTest, APageThatNeverLoadsAndAScriptThatNeverEndsEndAtTheRunsDeadline) {
  SilentListener silent;
  auto never_loads = test("app.step('never');\n");
  never_loads.browser->start_url = silent.url();
  never_loads.timeout = 2s;
  auto busy = test("app.step('spin');\nwhile (true) {}\n");
  // The limit is the budget when it is the smaller; long enough for the browser to reach the
  // script on a loaded machine.
  busy.limits.timeout = 15s;
  struct Case {
    const char* name;
    const RunInput& input;
    std::string message;
    std::string first_step;
  };
  for (const auto& c : {Case{"page", never_loads, "timeout: the run did not finish within 2s", "start"},
                        Case{"script", busy, "timeout: the run did not finish within 15s", "spin"}}) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.input);
    EXPECT_EQ(result.result, RunOutcome::Failed);
    EXPECT_EQ(result.message, c.message);
    ASSERT_FALSE(result.steps.empty());
    EXPECT_EQ(result.steps[0].name, c.first_step);
  }
  expect_no_thread_left();
}

TEST_F(RunRealTest, RefusedHostsEndTheOutputAndSecretsAreMasked) {
  const auto result = run(test("app.step('look');\nprint('the token is s3cr3t-value');\n", "/other"));
  EXPECT_EQ(result.result, RunOutcome::Passed) << result.message.value_or("");
  const auto output = result.output.value_or("");
  EXPECT_THAT(output, HasSubstr("the token is <secret:token>"));
  EXPECT_THAT(output, Not(HasSubstr("s3cr3t-value")));
  EXPECT_THAT(output, HasSubstr("host guard blocked requests to: blocked.example"));
}

TEST_F(RunRealTest, ATrialRunKeepsItsLogsUnderPlainNamesWhateverItsEvidenceSetting) {
  auto board = LiveBoard::create("real", RunKind::Trial, LiveEngine::Browser);
  const auto input = test("app.step('one');\nconsole.log('token ' + app.secret('token'));\n");
  std::promise<RunResult> promise;
  auto future = promise.get_future();
  // A named lambda: its captures must outlive the coroutine that it starts.
  auto trial = [&]() -> asio::awaitable<void> {
    promise.set_value(co_await run_trial(engine(), input, board));
  };
  asio::co_spawn(runtime_->executor(), trial(), asio::detached);
  const auto result = finish(future);
  EXPECT_EQ(result.result, RunOutcome::Passed) << result.message.value_or("");
  std::vector<std::string> parts;
  for (const auto& evidence : result.evidence) {
    parts.push_back(evidence.part);
    EXPECT_THAT(evidence.bytes, Not(HasSubstr("s3cr3t-value")));
  }
  EXPECT_THAT(parts, ::testing::IsSupersetOf({"console.json", "network.json"}));
  const auto shown = board->snapshot();
  ASSERT_TRUE(shown && shown->ended);
  EXPECT_EQ(shown->ended->result, RunOutcome::Passed);
  ASSERT_EQ(shown->steps.size(), 1u);
  EXPECT_EQ(shown->steps[0].result, StepOutcome::Passed);
}

}  // namespace
}  // namespace tav::runner
