// A fixture for the step loop and the dispatcher over a real page: the suite's headless Chromium,
// and for each test a run's state over a browser context of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runner/calls/run_state.h"
#include "runner/page/test_context.h"
#include "runner/surface/run_surfaces.h"
#include "testing/suite_browser.h"

namespace tav::runner::testing {

class RealRunTest : public SuiteBrowserTest {
 protected:
  // Opens a context that starts at `start_url` and reaches the network through what `bind` starts,
  // and the run's state over it (a budget only a hang uses up); the page is left blank. Its pages
  // mask the secrets that `input_` holds by then, as a run's do.
  void open_run(std::string start_url, page::BindGuardProxy bind,
                std::shared_ptr<const std::vector<std::string>> hosts) {
    control_ = engine::run_control_new(2 * kBound);  // a budget that only a hang uses up
    gate_ = gate_over(control_);
    page::SessionSettings settings;
    settings.start_url = std::move(start_url);
    page::ContextBrowser context{.connection = browser_->connection,
                                 .files_root = browser_->files_dir,
                                 .bind_guard_proxy = std::move(bind)};
    auto opened = run(page::open_test_context(
        std::move(settings), *hosts, std::nullopt, nullptr, std::move(context), gate_,
        page::ContextBounds{.pages = 4, .download_bytes = 1 << 20}, api::SecretMask(input_.secrets)));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::make_unique<page::OpenedContext>(std::move(opened).value());
    auto surface = surface::page_surface(
        surface::PageParts{browser_->connection, opened_->pages, 1, 0, control_, opened_->events, hosts});
    state_ = std::make_unique<calls::RunState>(input_, options_, std::move(surface), control_,
                                               std::chrono::steady_clock::now());
    state_->browser = opened_.get();
    state_->allowed_hosts = *hosts;
  }

  void TearDown() override {
    state_.reset();
    if (opened_) (void)run_on_strand(page::close_test_context(*opened_));
    opened_.reset();
  }

  std::shared_ptr<engine::RunControl> control_;
  std::shared_ptr<const api::RunGate> gate_;
  std::unique_ptr<page::OpenedContext> opened_;
  run::RunInput input_;
  run::RunOptions options_;
  std::unique_ptr<calls::RunState> state_;
};

}  // namespace tav::runner::testing
