// The step loop over a real page in the installed headless Chromium: a step's evidence (screenshot
// and snapshot) within the run's budget, and the trace of an action call with its frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../browser_real/real_chromium.h"
#include "../page_real/test_server.h"
#include "runner/calls/run_records.h"
#include "runner/capture/action_log.h"
#include "runner/page/test_context.h"
#include "runner/steps/step_loop.h"

namespace tav::runner {
namespace {

using namespace std::chrono_literals;
using testing::kBound;
using testing::Route;
using testing::TestServer;

namespace asio = boost::asio;

class StepLoopRealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_chromium(std::nullopt)) GTEST_SKIP() << "no Chromium installed";
    testing::launch_suite_browser(runtime_, browser_);
  }
  static void TearDownTestSuite() {
    testing::close_suite_browser(runtime_, browser_);
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto outcome = runtime_->run(async::with_timeout(std::move(task), kBound));
    EXPECT_TRUE(outcome.has_value() && outcome.value().has_value()) << "no outcome within the bound";
    return std::move(outcome).value().value();
  }

  void SetUp() override {
    control_ = run_control_new(60s);
    gate_ = std::make_shared<const RunGate>(RunGate{
        .expired = [control = control_] { return run_control_expired(*control); },
        .fail = [control = control_](std::string failure) {
          run_control_fail(*control, RunFailure{std::move(failure), std::nullopt, false, RunOutcome::Error});
        },
        .deadline = [control = control_] { return run_control_deadline(*control); }});
    SessionSettings settings;
    settings.start_url = server_.url("/");
    ContextBrowser context{.connection = browser_->connection,
                           .files_root = browser_->files_dir,
                           .bind_guard_proxy = [address = server_.address()](auto) -> Result<GuardProxyHandle> {
                             return GuardProxyHandle{address, nullptr};
                           }};
    auto opened = run(open_test_context(std::move(settings), {"127.0.0.1"}, std::nullopt, nullptr, std::move(context),
                                        gate_, ContextBounds{.pages = 4, .download_bytes = 1 << 20}));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::make_unique<OpenedContext>(std::move(opened).value());
    const auto loads = opened_->page->state->loads();
    (void)run(page_call(*opened_->page, "Page.navigate", json::Value{{"url", server_.url("/")}}));
    ASSERT_TRUE(testing::eventually([&] { return opened_->page->state->loads() > loads; }));
    BrowserSurface surface{browser_->connection, opened_->pages, 1, 0, control_, opened_->events, nullptr};
    state_ = std::make_unique<RunState>(input_, options_, Surface(surface), control_, std::chrono::steady_clock::now());
    state_->browser = opened_.get();
  }

  void TearDown() override {
    state_.reset();
    if (opened_) (void)runtime_->run(close_test_context(*opened_));
    opened_.reset();
  }

  ScriptReply call(std::string_view op, std::string_view args) {
    const json::Value parsed = json::parse(args).value();
    return run(run_call(*state_, op, parsed, std::nullopt));
  }

  static inline async::Runtime* runtime_ = nullptr;
  static inline BrowserProcess* browser_ = nullptr;
  TestServer server_{std::map<std::string, Route>{{"/", {.body = "<title>shop</title><button>Buy</button>"}}}};
  std::shared_ptr<RunControl> control_;
  std::shared_ptr<const RunGate> gate_;
  std::unique_ptr<OpenedContext> opened_;
  RunInput input_;
  RunOptions options_;
  std::unique_ptr<RunState> state_;
};

TEST_F(StepLoopRealTest, AStepThatEndsTakesItsScreenshotAndSnapshot) {
  input_.evidence = spec::EvidenceMode::Always;
  options_.capture_always = true;
  ASSERT_TRUE(call("step", R"(["Log in"])").as_value());
  ASSERT_TRUE(call("step", R"(["Pay"])").as_value());
  ASSERT_EQ(state_->evidence.size(), 2u);
  EXPECT_EQ(state_->evidence[0].part, "01-log-in.png");
  EXPECT_EQ(state_->evidence[0].media_type, "image/png");
  EXPECT_EQ(state_->evidence[0].bytes.substr(1, 3), "PNG");
  EXPECT_EQ(state_->evidence[1].part, "01-log-in.snapshot.json");
  const auto snapshot = json::parse(state_->evidence[1].bytes);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot.value().contains("tree"));
  EXPECT_EQ(state_->steps[0].evidence, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(StepLoopRealTest, APngOverTheBudgetFallsBackToAJpegOrNothing) {
  input_.evidence = spec::EvidenceMode::Failure;
  input_.limits.max_evidence = 64;  // too small for any picture
  ASSERT_TRUE(call("step", R"(["A"])").as_value());
  (void)runtime_->run(finish_step(*state_, StepOutcome::Failed, "x", 3));
  for (const Evidence& item : state_->evidence) EXPECT_NE(item.media_type, "image/png");
  EXPECT_LE(state_->evidence_bytes, 64u);
  EXPECT_EQ(state_->steps[0].error, "x");
  EXPECT_EQ(state_->steps[0].line, 3u);
}

TEST_F(StepLoopRealTest, AnActionCallLeavesARecordWithAFrame) {
  state_->actions = std::make_unique<ActionLog>(1 << 20, SecretMask());
  (void)call("click", R"(["button"])");
  const auto& records = state_->actions->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].op, "click");
  EXPECT_EQ(records[0].selector, json::Value("button"));
  EXPECT_TRUE(records[0].frame);
  EXPECT_EQ(state_->actions->frames().size(), 1u);
  EXPECT_EQ(state_->steps.size(), 1u);
  EXPECT_EQ(state_->steps[0].name, "start");
}

}  // namespace
}  // namespace tav::runner
