// Every checkpoint passing and failing on a real page in the installed headless Chromium, through
// the run's own surface operations: the address, visibility, a table, an element's picture against
// a baseline among the test's files, and the values of fields, boxes and select boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "../checkpoints/checkpoint_outcome.h"
#include "base/encoding.h"
#include "base/json/value.h"
#include "runner/checkpoints/checkpoint.h"
#include "runner/engine/run_control.h"
#include "runner/page/page_commands.h"
#include "runner/page/test_context.h"
#include "runner/surface/run_surfaces.h"
#include "testing/suite_browser.h"
#include "testing/test_server.h"

namespace tav::runner::checkpoints {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::kBound;
using ::testing::StartsWith;
using testing::TestServer;

namespace asio = boost::asio;

const char* const kCheckPage = R"(<!doctype html><title>checks</title>
<style>body{margin:0;background:#fff}
#box{position:absolute;left:20px;top:200px;width:40px;height:30px;background:#f00}
#blue{position:absolute;left:100px;top:200px;width:40px;height:30px;background:#00f}</style>
<p id="shown">Welcome back</p><p id="hidden" style="display:none">gone</p>
<table id="cart"><tr><th>Item</th><th>Qty</th></tr><tr><td>Pen</td><td>2</td></tr><tr><td>Ink</td><td>1</td></tr></table>
<input id="name" value="Ada"><input id="pin" type="password" value="1234">
<input id="agree" type="checkbox" checked><input id="maybe" type="checkbox">
<select id="lang"><option value="en">English</option><option value="nl" selected>Dutch</option></select>
<button id="toggle" aria-pressed="true">Bold</button>
<div id="box"></div><div id="blue"></div>
<script>document.getElementById('maybe').indeterminate = true;</script>)";

// The red box again, in a frame that its page can take out and put back, which loads the frame
// anew: the document that the frame had goes away at once.
const char* const kFramedBoxPage = R"(<!doctype html><style>body{margin:0;background:#fff}
iframe{position:absolute;left:0;top:0;width:300px;height:300px;border:0}</style>
<iframe id="f" src="/boxed.html"></iframe>
<script>function reinsert() { const f = document.getElementById('f'); f.remove(); document.body.append(f); }</script>)";
const char* const kBoxedPage = R"(<!doctype html><style>body{margin:0;background:#fff}
#box{position:absolute;left:20px;top:200px;width:40px;height:30px;background:#f00}</style>
<div id="box"></div>)";

// A page that loads itself again every 250 ms: a picture's command sent while it reloads can go
// unanswered.
const char* const kReloadingPage = R"(<!doctype html><style>body{margin:0;background:#fff}
#blue{position:absolute;left:100px;top:200px;width:40px;height:30px;background:#00f}</style>
<div id="blue"></div><script>setTimeout(() => location.reload(), 250);</script>)";

// The page's own surface, but for the pictures of elements: before each of the first `reloads`
// it puts the page's frame back, so that the element just found lies in a document that is gone
// when its picture is taken.
class ReloadingSurface final : public surface::RunSurface {
 public:
  ReloadingSurface(std::shared_ptr<surface::RunSurface> inner, std::shared_ptr<page::Page> page, int reloads)
      : inner_(std::move(inner)), page_(std::move(page)), reloads_(reloads) {}

  int pictures() const { return pictures_; }

  api::EngineKind engine() const override { return inner_->engine(); }
  Op<std::optional<surface::Located>> locate(const api::ScriptSelector& selector,
                                             const surface::TestFiles& files) const override {
    co_return co_await inner_->locate(selector, files);
  }
  Op<std::optional<surface::Located>> wait_state(Deadline deadline, const api::ScriptSelector& selector,
                                                 surface::WantedState state,
                                                 const surface::TestFiles& files) const override {
    co_return co_await inner_->wait_state(deadline, selector, state, files);
  }
  Op<surface::ElementInfo> element_info(const surface::Located& located,
                                        const api::ScriptSelector& selector) const override {
    co_return co_await inner_->element_info(located, selector);
  }
  Op<std::optional<std::string>> element_action(Deadline deadline, const api::ScriptSelector& selector,
                                                const input::ElementAction& action,
                                                const surface::TestFiles& files) const override {
    co_return co_await inner_->element_action(deadline, selector, action, files);
  }
  Op<void> settle() const override { co_return co_await inner_->settle(); }
  Op<void> click_at(double x, double y, std::uint32_t count, api::MouseButton button) const override {
    co_return co_await inner_->click_at(x, y, count, button);
  }
  Op<surface::ReadTable> read_table(Deadline deadline, const api::ScriptSelector& selector) const override {
    co_return co_await inner_->read_table(deadline, selector);
  }
  Op<api::ReceivedText> read_text(const std::optional<surface::Located>& located) const override {
    co_return co_await inner_->read_text(located);
  }
  Op<surface::ValueReading> read_value(const surface::Located& located,
                                       const surface::ExpectedValue& expected) const override {
    co_return co_await inner_->read_value(located, expected);
  }
  Op<std::vector<std::uint8_t>> screenshot(surface::ScreenshotFormat format) const override {
    co_return co_await inner_->screenshot(format);
  }
  Op<image::RgbaImage> element_screenshot(const std::optional<surface::Located>& located) const override {
    ++pictures_;
    if (reloads_ > 0) {
      --reloads_;
      TAV_CO_TRY(co_await page::page_evaluate(*page_, "reinsert()"));
    }
    co_return co_await inner_->element_screenshot(located);
  }
  Op<void> navigate(std::string url) const override { co_return co_await inner_->navigate(std::move(url)); }
  Op<std::string> current_url() const override { co_return co_await inner_->current_url(); }
  Op<json::Value> snapshot(page::SnapshotFor use) const override { co_return co_await inner_->snapshot(use); }
  asio::awaitable<json::Value> location() const override { co_return co_await inner_->location(); }
  asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t max_width, int quality) const override {
    co_return co_await inner_->live_screenshot(max_width, quality);
  }
  asio::awaitable<Result<json::Value, desktop::protocol::Failure>> live_frame(
      std::uint32_t max_width, std::uint8_t quality) const override {
    co_return co_await inner_->live_frame(max_width, quality);
  }
  asio::awaitable<std::optional<surface::LivePlace>> live_place() const override {
    co_return co_await inner_->live_place();
  }
  std::optional<surface::PendingOp> oldest_pending() const override { return inner_->oldest_pending(); }
  bool gone() const override { return inner_->gone(); }
  const surface::PageParts* page_parts() const override { return inner_->page_parts(); }

 private:
  std::shared_ptr<surface::RunSurface> inner_;
  std::shared_ptr<page::Page> page_;
  mutable int reloads_;
  mutable int pictures_ = 0;
};

std::string red_box_base64() {
  std::ifstream file(TAV_TEST_DATA_DIR "/red_box.png", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(bytes.empty()) << "red_box.png is missing";
  return base64_encode(bytes);
}

class CheckpointsRealTest : public testing::SuiteBrowserTest {
 protected:
  void SetUp() override {
    SuiteBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    control_ = engine::run_control_new(2 * kBound);  // a budget that only a hang uses up
    gate_ = gate_over(control_);
    // The context reaches the test's server as its proxy, loopback included.
    page::ContextBrowser browser = context_via(server_.address());
    page::SessionSettings settings;
    settings.start_url = server_.url("/check.html");
    settings.viewport = {.width = 800, .height = 600, .device_scale_factor = 1.0, .mobile = false};
    const std::vector<std::string> hosts{"127.0.0.1", "localhost"};
    auto opened =
        run(page::open_test_context(std::move(settings), hosts, std::nullopt, nullptr, std::move(browser),
                                    gate_, page::ContextBounds{.pages = 4, .download_bytes = 0}));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::move(opened).value();
    input_.secrets = {{"PIN", "Ada"}};
    input_.files["red_box.png"] = spec::FileContent{spec::FileEncoding::Base64, red_box_base64()};
    auto surface = surface::page_surface(
        surface::PageParts{browser_->connection, opened_.pages, 1.0, 800, control_, opened_.events,
                           std::make_shared<const std::vector<std::string>>(hosts)});
    state_.emplace(input_, options_, std::move(surface), control_, std::chrono::steady_clock::now());
    auto loaded = run(state_->surface->navigate(server_.url("/check.html")));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  }
  void TearDown() override {
    state_.reset();
    if (opened_.context != nullptr) run(page::close_test_context(opened_));
  }

  // "ok <json>", "fail: <message>", "error: <message>" or "stopped".
  std::string check(std::string_view op, std::string_view args) {
    auto call_args = json::parse(args);
    EXPECT_TRUE(call_args.has_value()) << args;
    if (!call_args) return "bad arguments";
    auto result = run(run_checkpoint(*state_, op, call_args.value()));
    return testing::checkpoint_outcome(result);
  }

  TestServer server_{TestServer::html({{"/check.html", kCheckPage},
                                       {"/framed.html", kFramedBoxPage},
                                       {"/boxed.html", kBoxedPage},
                                       {"/reloading.html", kReloadingPage}})};
  std::shared_ptr<engine::RunControl> control_;
  std::shared_ptr<const api::RunGate> gate_;
  page::OpenedContext opened_;
  run::RunInput input_;
  run::RunOptions options_;
  std::optional<calls::RunState> state_;
};

TEST_F(CheckpointsRealTest, UrlOfThePage) {
  EXPECT_EQ(check("expectUrl", R"(["/check.html"])"), "ok \"" + server_.url("/check.html") + "\"");
  EXPECT_EQ(check("expectUrl", R"(["/other.html", {"timeout": 0}])"),
            "fail: expected URL containing /other.html, got " + server_.url("/check.html"));
}

TEST_F(CheckpointsRealTest, VisibleAndHidden) {
  EXPECT_THAT(check("expectVisible", R"([["#nothing", "#shown"]])"), HasSubstr(R"("text":"Welcome back")"));
  EXPECT_THAT(state_->output, HasSubstr("selector fallback: matched #2"));
  EXPECT_THAT(
      check("expectVisible", R"(["#hidden", {"timeout": 0}])"),
      ::testing::MatchesRegex(
          R"(fail: expected \{ css: "#hidden" \} to be visible within [0-9.]+s, but it remained hidden)"));
  EXPECT_EQ(check("expectHidden", R"([["#hidden", "#nothing"]])"), "ok null");
  EXPECT_THAT(
      check("expectHidden", R"(["#shown", {"timeout": 0}])"),
      ::testing::MatchesRegex(
          R"(fail: expected \{ css: "#shown" \} to be hidden within [0-9.]+s, but it remained visible)"));
}

TEST_F(CheckpointsRealTest, Table) {
  EXPECT_EQ(check("expectTable", R"(["#cart", {"headers": ["Item", "Qty"], "containsRow": ["Ink", "1"]}])"),
            R"(ok {"headers":["Item","Qty"],"rows":[["Pen","2"],["Ink","1"]]})");
  EXPECT_EQ(json::write_compact(*state_->details.result), R"({"headers":2,"rows":2})");
  EXPECT_EQ(check("expectTable", R"(["#cart", {"rows": [["Pen", "3"], ["Ink", "1"]]}, {"timeout": 0}])"),
            R"(fail: table { css: "#cart" } did not match: row 0 col 1 ("Qty"): expected "3", got "2")");
  EXPECT_EQ(check("expectTable", R"(["#nothing", {"minRows": 1}, {"timeout": 0}])"),
            R"(fail: no visible table matches { css: "#nothing" })");
  // An element that is no table is the script's mistake, not a table still to come.
  EXPECT_THAT(check("expectTable", R"(["#shown", {"minRows": 1}, {"timeout": 0}])"),
              StartsWith("error: readTable matched a p, not"));
}

TEST_F(CheckpointsRealTest, ImageOfAnElementAgainstABaseline) {
  EXPECT_EQ(check("expectImage", R"(["#box", "red_box.png", {"threshold": 0}])"),
            R"(ok {"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":1200})");
  EXPECT_EQ(check("expectImage", R"(["#blue", "red_box.png", {"timeout": 0}])"),
            "fail: image mismatch against red_box.png: 1.0000 (1200/1200 pixels) exceeds threshold 0.0100");
  EXPECT_THAT(check("expectImage", R"([null, "red_box.png", {"timeout": 0}])"),
              StartsWith("fail: image comparison against red_box.png failed: "));
}

// A picture's box read answered a gone document with an error that ended the check at once. The
// check now looks again, on the frame's new document, as the other waits do.
TEST_F(CheckpointsRealTest, ImageOfAnElementWhoseDocumentGoesAwayIsLookedForAgain) {
  auto loaded = run(state_->surface->navigate(server_.url("/framed.html")));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  auto surface = std::make_shared<ReloadingSurface>(state_->surface, opened_.page, 3);
  calls::RunState reloading(input_, options_, surface, control_, std::chrono::steady_clock::now());
  const auto result = run(run_checkpoint(
      reloading, "expectImage", json::parse(R"(["#box", "red_box.png", {"threshold": 0}])").value()));
  EXPECT_EQ(testing::checkpoint_outcome(result),
            R"(ok {"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":1200})");
  // Three pictures met their document gone; a frame not yet painted may take more.
  EXPECT_GE(surface->pictures(), 4);
}

// On a page that reloads itself, a picture's command could go unanswered and hold its check until the
// run's deadline. Every check ends at its own time-out now: the thirty of them, 60 s of time-outs at
// most, end within the bound on the whole task, which only a hang reaches. With a threshold of 1 any
// picture of the element's size matches; a lost picture gives way to a new try (CheckpointTest shows
// the order of the tries on a manual clock).
TEST_F(CheckpointsRealTest, ImagesOfAPageThatReloadsItselfEndWithinTheirTimeOut) {
  auto loaded = run(state_->surface->navigate(server_.url("/reloading.html")));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const json::Value args =
      json::parse(R"(["#blue", "red_box.png", {"threshold": 1, "timeout": 2000}])").value();
  auto checks = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> outcomes;
    for (int call = 0; call < 30; ++call) {
      outcomes.push_back(testing::checkpoint_outcome(co_await run_checkpoint(*state_, "expectImage", args)));
    }
    co_return outcomes;
  };
  const std::vector<std::string> outcomes = run(checks());
  ASSERT_EQ(outcomes.size(), 30u);
  for (const std::string& outcome : outcomes) {
    EXPECT_THAT(outcome, ::testing::AnyOf(StartsWith("ok "), StartsWith("fail: "))) << outcome;
  }
  EXPECT_FALSE(control_->expired());
}

TEST_F(CheckpointsRealTest, ValuesOfFieldsBoxesAndSelects) {
  struct Case {
    const char* args;
    const char* outcome;
  };
  const Case cases[] = {
      {R"(["#name", "<secret:PIN>"])", R"(ok "<secret:PIN>")"},
      {R"(["#pin", ""])", R"(ok "")"},
      {R"(["#agree", true])", "ok true"},
      {R"(["#agree", "true"])", R"(ok "true")"},
      {R"(["#lang", "Dutch"])", R"(ok "Dutch")"},
      {R"(["#lang", "nl"])", R"(ok "nl")"},
      {R"(["#toggle", true])", "ok true"},
      {R"(["#maybe", false, {"timeout": 0}])",
       R"(fail: expected value of { css: "#maybe" } to be false, got "mixed")"},
      {R"(["#name", true, {"timeout": 0}])",
       R"(fail: expected value of { css: "#name" } to be true, got "<secret:PIN>" (not a checkbox, radio or switch))"},
      {R"(["#hidden", "gone", {"timeout": 0}])",
       R"(fail: expected value of { css: "#hidden" } to be "gone", but { css: "#hidden" } was not visible)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(check("expectValue", c.args), c.outcome);
  }
}

}  // namespace
}  // namespace tav::runner::checkpoints
