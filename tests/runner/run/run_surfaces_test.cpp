/*
 * Checks what a run's surface reports: whether its page or worker is gone, and what a live viewer
 * gets from it. The fixture builds surfaces over a fake browser connection or over a worker
 * process that follows a short script. The tests then change one side, through the page's state
 * flags, the closed pipe or the worker's end, and ask the surface again. Requests run as
 * coroutines on the fake peer's runtime, and changes that arrive in their own time are polled for.
 */
#include "runner/surface/run_surfaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "desktop/client/worker_test_support.h"
#include "runner/cdp/fake_peer.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace tav::runner::run {
namespace {

using desktop::testing::fake_worker;
using tav::testing::eventually;
using namespace std::chrono_literals;

class RunSurfacesTest : public ::testing::Test {
 protected:
  // The surface of a run whose current page is on the fake browser's connection (with
  // `with_page`); `peer_.close_output()` is the browser closing its debugging pipe.
  std::shared_ptr<surface::RunSurface> browser_surface(bool with_page = true) {
    auto pages = std::make_shared<page::RunPages>(8);
    // The list gets the fixture's own page, so flags that a test sets through `page_` are the ones
    // that the surface sees.
    if (with_page) pages->lock()->pages.push_back(page_);
    return surface::page_surface(surface::PageParts{.connection = peer_.connection(),
                                                    .pages = pages,
                                                    .device_scale_factor = 1.5,
                                                    .viewport_width = 1280});
  }

  std::shared_ptr<surface::RunSurface> worker_surface(std::shared_ptr<desktop::client::WorkerClient> worker) {
    return surface::desktop_surface(surface::DesktopParts{.worker = std::move(worker)});
  }

  std::shared_ptr<desktop::client::WorkerClient> worker(std::string_view script) {
    // The check is not a fatal one, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one.
    auto started = peer_.runtime().run(desktop::client::start_worker(fake_worker(temp_, script), false, {}));
    EXPECT_TRUE(started.has_value() && started.value().has_value());
    return started.value().value();
  }

  tav::testing::TempDir temp_{"run-target"};
  testing::FakePeer peer_;
  // Must stay declared after `peer_`, whose connection it takes: members are initialised in the
  // order of their declaration.
  std::shared_ptr<page::Page> page_ = std::make_shared<page::Page>(page::Page{
      "session-1", "target-1", peer_.connection(), page::new_page_state(0, std::nullopt, nullptr)});
};

TEST_F(RunSurfacesTest, ACrashedPageIsGoneWhileItsConnectionIsOpen) {
  const auto surface = browser_surface();
  const auto& page = *page_;
  page.state->loading.store(true);
  EXPECT_FALSE(surface->gone());  // loading is not gone
  page.state->crashed.store(true);
  EXPECT_FALSE(page.connection->is_closed());
  EXPECT_TRUE(surface->gone());
}

TEST_F(RunSurfacesTest, APageWhoseBrowserClosedItsPipeIsGone) {
  const auto surface = browser_surface();
  EXPECT_FALSE(surface->gone());
  peer_.close_output();
  // The closing may be noticed only after the call has returned, so the answer is polled for.
  EXPECT_TRUE(eventually([&] { return surface->gone(); }));
}

TEST_F(RunSurfacesTest, ADesktopTargetIsGoneOnceItsWorkerHasExited) {
  const auto running = worker_surface(worker("read\nhello 5\n"));
  EXPECT_FALSE(running->gone());
  // The scripts differ only in their last line, so it is the exit that makes this surface gone.
  const auto exiting = worker_surface(worker("read\nhello 5\nexit 0\n"));
  EXPECT_TRUE(eventually([&] { return exiting->gone(); }));
}

TEST_F(RunSurfacesTest, TheLiveDesktopAsksTheRunsWorkerForFrames) {
  // Each `read` takes one request: the start's own, then the two frames, of which the first is
  // answered and the second refused.
  const auto client = worker("read\nhello 5\nread\nok {\"w\":1}\nread\nfail fail the worker is busy\n");
  const auto desktop = worker_surface(client);
  auto frame = peer_.runtime().run(desktop->live_frame(640, 50));
  ASSERT_TRUE(frame.has_value() && frame.value().has_value());
  EXPECT_EQ(frame.value().value(), json::parse(R"({"w":1})").value());
  // The worker's own failure keeps its kind and text.
  auto busy = peer_.runtime().run(desktop->live_frame(640, 50));
  ASSERT_TRUE(busy.has_value() && !busy.value().has_value());
  EXPECT_EQ(busy.value().error().message, "the worker is busy");
  // Both requests have been answered, and a refusal too must leave nothing pending.
  EXPECT_FALSE(desktop->oldest_pending());
  // A stopped worker is a failure of kind error.
  desktop::client::end_worker(*client);
  // The script holds no reply for a third frame, so the request has to fail by itself instead of
  // waiting for one.
  auto ended = peer_.runtime().run(desktop->live_frame(640, 50));
  ASSERT_TRUE(ended.has_value() && !ended.value().has_value());
  EXPECT_EQ(ended.value().error().kind, desktop::protocol::FailureKind::Error);
  EXPECT_TRUE(desktop->gone());
}

TEST_F(RunSurfacesTest, TheLivePageOfARunWithoutAnOpenPageSaysSo) {
  const auto page = browser_surface(/*with_page=*/false);
  auto info = peer_.runtime().run(page->live_place());
  ASSERT_TRUE(info.has_value());
  // Having no page is an empty answer here, whereas the screenshot below fails with a text.
  EXPECT_FALSE(info.value());
  auto picture = peer_.runtime().run(page->live_screenshot(1280, 50));
  ASSERT_TRUE(picture.has_value() && !picture.value().has_value());
  EXPECT_EQ(picture.value().error().text(), "no page is open");
}

}  // namespace
}  // namespace tav::runner::run
