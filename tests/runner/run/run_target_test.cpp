/*
 * Checks when a run's target counts as gone, and what the surfaces made from a target share with
 * it. A target holds either a page on the fake browser's connection or a scripted worker process;
 * `surface_for_target` turns it into a surface, and `live_surface` turns that into what a live
 * viewer asks for frames and pictures. The tests change the target or end its worker and then look
 * through the other objects, which shows what is shared and what was copied. Coroutines run on the
 * fake peer's runtime.
 */
#include "runner/surface/run_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "desktop/client/worker_test_support.h"
#include "runner/cdp/fake_peer.h"
#include "runner/run/live_surface.h"
#include "testing/temp_dir.h"

namespace tav::runner {
namespace {

using desktop::testing::eventually;
using desktop::testing::fake_worker;
using namespace std::chrono_literals;

class RunTargetTest : public ::testing::Test {
 protected:
  // A page on the fake browser's connection; `peer_.close_output()` is the browser closing its
  // debugging pipe.
  BrowserTarget browser_target() {
    // The page stands in the target alone: the list of the run's pages made below starts out
    // empty.
    Page page{"session-1", "target-1", peer_.connection(), std::make_shared<PageState>(0, std::nullopt, nullptr)};
    return BrowserTarget{std::move(page), 1280, 1.5, std::make_shared<RunPages>(8)};
  }

  // Starts a process that follows `script`. The start sends a request of its own, so each script
  // begins with a `read` and its hello.
  std::shared_ptr<desktop::WorkerClient> worker(std::string_view script) {
    auto started = peer_.runtime().run(desktop::start_worker(fake_worker(temp_, script), false, {}));
    EXPECT_TRUE(started.has_value() && started.value().has_value());
    return started.value().value();
  }

  // Here `eventually` is a coroutine, so it needs the runtime to run it. A wait that did not end
  // properly counts as false, the same as a condition that never held.
  bool eventually_true(std::function<bool()> condition) {
    auto result = peer_.runtime().run(eventually(std::move(condition)));
    return result.has_value() && result.value();
  }

  tav::testing::TempDir temp_{"run-target"};
  testing::FakePeer peer_;
};

TEST_F(RunTargetTest, ACrashedPageIsGoneWhileItsConnectionIsOpen) {
  const RunTarget target = browser_target();
  // A reference into the target, not a copy: the flags are set on the very state that
  // `target_gone` reads.
  const auto& page = std::get<BrowserTarget>(target).page;
  page.state->loading.store(true);
  EXPECT_FALSE(target_gone(target));  // loading is not gone
  page.state->crashed.store(true);
  EXPECT_FALSE(page.connection->is_closed());
  EXPECT_TRUE(target_gone(target));
}

TEST_F(RunTargetTest, APageWhoseBrowserClosedItsPipeIsGone) {
  const RunTarget target = browser_target();
  EXPECT_FALSE(target_gone(target));
  peer_.close_output();
  // The closing of the pipe may reach the connection only after the call has returned, hence the
  // polling.
  EXPECT_TRUE(eventually_true([&] { return target_gone(target); }));
}

TEST_F(RunTargetTest, ABrowserSurfaceSharesTheConnectionAndKeepsTheViewportOfItsMaking) {
  // Not const, because the test changes the target after it has made the surface.
  RunTarget target = browser_target();
  const Surface surface = surface_for_target(target);
  // Only the target is changed. The surface must still say 1280 below, so the width is copied when
  // the surface is made, while the connection and the page list stay shared.
  std::get<BrowserTarget>(target).viewport_width = 800;
  const auto& browser = std::get<BrowserSurface>(surface);
  EXPECT_EQ(browser.connection, std::get<BrowserTarget>(target).page.connection);
  EXPECT_EQ(browser.pages, std::get<BrowserTarget>(target).pages);
  EXPECT_EQ(browser.viewport_width, 1280u);
  EXPECT_EQ(browser.device_scale_factor, 1.5);
}

TEST_F(RunTargetTest, ADesktopTargetIsGoneOnceItsWorkerHasExited) {
  const RunTarget running{DesktopTarget{worker("read\nhello 5\n")}};
  EXPECT_FALSE(target_gone(running));
  // The same script with an exit at its end. The process may still be running when the start
  // returns, so the check polls.
  const RunTarget exiting{DesktopTarget{worker("read\nhello 5\nexit 0\n")}};
  EXPECT_TRUE(eventually_true([&] { return target_gone(exiting); }));
}

TEST_F(RunTargetTest, DesktopSurfacesShareOneWorker) {
  const RunTarget target{DesktopTarget{worker("read\nhello 5\nserve\n")}};
  const Surface first = surface_for_target(target);
  const Surface second = surface_for_target(target);
  const auto& one = std::get<DesktopSurface>(first).worker;
  const auto& other = std::get<DesktopSurface>(second).worker;
  // Compares the pointers themselves: making a second surface must not start a second worker.
  EXPECT_EQ(one, other);
  auto answer = peer_.runtime().run(desktop::worker_request(other, desktop::op::Windows{}));
  ASSERT_TRUE(answer.has_value() && answer.value().has_value());
  // The fake's `serve` hands the request back as text, so this compares with a JSON string and not
  // with a parsed object. The id is 2 because the start's request came first.
  EXPECT_EQ(answer.value().value(), json::Value(R"({"id":2,"op":"windows"})"));
  // The request went through one surface and the end goes through the other, yet the target sees
  // it: all three hold the same worker.
  desktop::end_worker(*one);
  // No polling here: the target must count as gone as soon as `end_worker` has returned.
  EXPECT_TRUE(target_gone(target));
}

TEST_F(RunTargetTest, TheLiveDesktopAsksTheRunsWorkerForFrames) {
  // One reply for each request in order: the hello for the start, a result for the first frame and
  // a failure for the second.
  const RunTarget target{DesktopTarget{worker("read\nhello 5\nread\nok {\"w\":1}\nread\nfail fail the worker is busy\n")}};
  const LiveSurface live = live_surface(surface_for_target(target));
  const auto& desktop = std::get<std::shared_ptr<LiveDesktop>>(live);
  auto frame = peer_.runtime().run(desktop->request_frame(640, 50));
  ASSERT_TRUE(frame.has_value() && frame.value().has_value());
  EXPECT_EQ(frame.value().value(), json::parse(R"({"w":1})").value());
  // The worker's own failure keeps its kind and text.
  auto busy = peer_.runtime().run(desktop->request_frame(640, 50));
  // The outer result says that the coroutine ran to its end, the inner one what the worker
  // answered. A refusal is therefore a value outside and an error inside.
  ASSERT_TRUE(busy.has_value() && !busy.value().has_value());
  EXPECT_EQ(busy.value().error().message, "the worker is busy");
  // Neither the answered nor the refused request may stay behind as pending.
  EXPECT_FALSE(desktop->oldest_pending());
  // A stopped worker is a failure of kind error.
  desktop::end_worker(*std::get<DesktopTarget>(target).worker);
  // Ended through the target, the worker is gone for the live surface as well, and the request
  // must come back as a failure, not hang.
  auto ended = peer_.runtime().run(desktop->request_frame(640, 50));
  ASSERT_TRUE(ended.has_value() && !ended.value().has_value());
  EXPECT_EQ(ended.value().error().kind, desktop::FailureKind::Error);
}

TEST_F(RunTargetTest, TheLivePageOfARunWithoutAnOpenPageSaysSo) {
  // The target does have a page, but the live page goes by the run's page list, which is empty
  // here.
  const RunTarget target = browser_target();
  const LiveSurface live = live_surface(surface_for_target(target));
  const auto& page = std::get<std::shared_ptr<LivePage>>(live);
  auto info = peer_.runtime().run(page->live_info());
  ASSERT_TRUE(info.has_value());
  // An empty answer and no failure: only the screenshot, which cannot do without a page, reports
  // an error.
  EXPECT_FALSE(info.value());
  auto picture = peer_.runtime().run(page->live_screenshot(1280, 50));
  ASSERT_TRUE(picture.has_value() && !picture.value().has_value());
  EXPECT_EQ(picture.value().error().text(), "no page is open");
}

}  // namespace
}  // namespace tav::runner
