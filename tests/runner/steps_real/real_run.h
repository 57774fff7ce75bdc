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
  // and the run's state over it (a budget only a hang uses up); the page is left blank.
  void open_run(std::string start_url, BindGuardProxy bind,
                std::shared_ptr<const std::vector<std::string>> hosts) {
    control_ = run_control_new(2 * kBound);  // a budget that only a hang uses up
    gate_ = gate_over(control_);
    SessionSettings settings;
    settings.start_url = std::move(start_url);
    ContextBrowser context{.connection = browser_->connection,
                           .files_root = browser_->files_dir,
                           .bind_guard_proxy = std::move(bind)};
    auto opened =
        run(open_test_context(std::move(settings), *hosts, std::nullopt, nullptr, std::move(context), gate_,
                              ContextBounds{.pages = 4, .download_bytes = 1 << 20}));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::make_unique<OpenedContext>(std::move(opened).value());
    auto surface =
        page_surface(PageParts{browser_->connection, opened_->pages, 1, 0, control_, opened_->events, hosts});
    state_ = std::make_unique<RunState>(input_, options_, std::move(surface), control_,
                                        std::chrono::steady_clock::now());
    state_->browser = opened_.get();
    state_->allowed_hosts = *hosts;
  }

  void TearDown() override {
    state_.reset();
    if (opened_) (void)runtime_->run(close_test_context(*opened_));
    opened_.reset();
  }

  std::shared_ptr<RunControl> control_;
  std::shared_ptr<const RunGate> gate_;
  std::unique_ptr<OpenedContext> opened_;
  RunInput input_;
  RunOptions options_;
  std::unique_ptr<RunState> state_;
};

}  // namespace tav::runner::testing
