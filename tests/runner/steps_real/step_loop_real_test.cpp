// The step loop over a real page in the installed headless Chromium: a step's evidence (screenshot
// and snapshot) within the run's budget, and the trace of an action call with its frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/members.h"
#include "real_run.h"
#include "runner/calls/run_records.h"
#include "runner/capture/action_log.h"
#include "runner/page/test_context.h"
#include "runner/steps/step_loop.h"
#include "testing/test_server.h"

namespace tav::runner::steps {
namespace {

using namespace std::chrono_literals;
using testing::Route;
using testing::TestServer;

class StepLoopRealTest : public testing::RealRunTest {
 protected:
  void SetUp() override {
    SuiteBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    open_run(
        server_.url("/"),
        [address = server_.address()](auto) -> Result<page::GuardProxyHandle> {
          return page::GuardProxyHandle{address, nullptr};
        },
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"}));
    if (HasFatalFailure()) return;
    go_to("/");
  }

  engine::ScriptReply call(std::string_view op, std::string_view args) {
    const json::Value parsed = json::parse(args).value();
    return run(run_call(*state_, op, parsed, std::nullopt));
  }

  // Goes to `path` of the test server and waits for the load of that document. A count of loads
  // could be raised by the start page's own load, and the step's screenshot then met the page still
  // navigating ("Not attached to an active page") on a loaded machine.
  void go_to(const std::string& path) {
    auto done = run(state_->surface->navigate(server_.url(path)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  TestServer server_{std::map<std::string, Route>{
      {"/", {.body = "<title>shop</title><button>Buy</button>"}},
      {"/long-title", {.body = "<script>document.title = 'T'.repeat(300000)</script><button>Buy</button>"}}}};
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

// A page's title of 16 MiB took a run to 319 MB and made a snapshot of 33.5 MB, the title in it
// twice (the location's and the document's name). The title is cut as other texts are, and kept once.
TEST_F(StepLoopRealTest, AHugeTitleIsCutAndKeptOnceInTheSnapshot) {
  go_to("/long-title");
  input_.evidence = spec::EvidenceMode::Always;
  options_.capture_always = true;
  ASSERT_TRUE(call("step", R"(["Look"])").as_value());
  ASSERT_TRUE(call("step", R"(["Done"])").as_value());
  const api::Evidence* snapshot = nullptr;
  for (const api::Evidence& item : state_->evidence) {
    if (item.kind == api::EvidenceKind::Snapshot) snapshot = &item;
  }
  ASSERT_NE(snapshot, nullptr);
  EXPECT_LT(snapshot->bytes.size(), 8u * 1024);
  const auto parsed = json::parse(snapshot->bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(json::text_or_empty(parsed.value(), "title"), std::string(1021, 'T') + "\u2026");
  const std::string stretch(1000, 'T');
  std::size_t kept = 0;
  for (auto at = snapshot->bytes.find(stretch); at != std::string::npos;
       at = snapshot->bytes.find(stretch, at + stretch.size()))
    ++kept;
  EXPECT_EQ(kept, 1u) << snapshot->bytes;
}

TEST_F(StepLoopRealTest, APngOverTheBudgetFallsBackToAJpegOrNothing) {
  input_.evidence = spec::EvidenceMode::Failure;
  input_.limits.max_evidence = 64;  // too small for any picture
  ASSERT_TRUE(call("step", R"(["A"])").as_value());
  (void)run_on_strand(finish_step(*state_, api::StepOutcome::Failed, "x", 3));
  for (const api::Evidence& item : state_->evidence) EXPECT_NE(item.media_type, "image/png");
  EXPECT_LE(state_->evidence_bytes, 64u);
  EXPECT_EQ(state_->steps[0].error, "x");
  EXPECT_EQ(state_->steps[0].line, 3u);
}

TEST_F(StepLoopRealTest, AnActionCallLeavesARecordWithAFrame) {
  state_->actions = std::make_unique<capture::ActionLog>(1 << 20, api::SecretMask());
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
}  // namespace tav::runner::steps
