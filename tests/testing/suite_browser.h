// The fixture of browser test suites: one headless Chromium for the whole suite, started before its
// first test (the suite is skipped when no Chromium is installed) and closed after its last, and
// what the tests of every such suite need around it: a bounded wait for a task, the browser side of
// a context that reaches a test server as its proxy, and the page layer's view of a run's control.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "base/async/timeout.h"
#include "runner/api/run_gate.h"
#include "runner/engine/run_control.h"
#include "runner/page/test_context.h"
#include "testing/real_chromium.h"

namespace tav::runner::testing {

class SuiteBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!browser::find_chromium(std::nullopt)) GTEST_SKIP() << "no Chromium installed";
    launch_failure_ = launch_suite_browser(runtime_, browser_);
    strand_ = async::task_strand(runtime_->executor());
  }

  // Fails the test when the suite's browser did not start. A test fixture that has a set-up of its
  // own calls this first and returns on a fatal failure.
  void SetUp() override {
    ASSERT_NE(browser_, nullptr) << "the suite's Chromium did not start: " << launch_failure_;
  }
  static void TearDownTestSuite() {
    strand_ = {};
    close_suite_browser(runtime_, browser_);
  }

  // `task` on the suite's strand; one that does not end within `kBound` fails the test.
  template <typename T>
  static T run(asio::awaitable<T> task) {
    auto outcome = run_on_strand(async::with_timeout(std::move(task), kBound));
    EXPECT_TRUE(outcome.has_value() && outcome.value().has_value()) << "no outcome within the bound";
    return std::move(outcome).value().value();
  }

  // `task` on the suite's strand, as a run's tasks are on the run's: the page event loop of a context
  // that a test opens and the test's own operations on its pages take turns there.
  template <typename T>
  static Result<T> run_on_strand(asio::awaitable<T> task) {
    return runtime_->run(async::on_strand(strand_, std::move(task)));
  }

  // The suite's browser for a context that reaches every host through `proxy_address`: a test
  // server, which answers as its own proxy.
  static page::ContextBrowser context_via(std::string proxy_address) {
    return page::ContextBrowser{.connection = browser_->connection,
                                .files_root = browser_->files_dir,
                                .bind_guard_proxy = [proxy_address](auto) -> Result<page::GuardProxyHandle> {
                                  return page::GuardProxyHandle{proxy_address, nullptr};
                                }};
  }

  // `look()` on the suite's strand, for a test that reads what a page event loop writes.
  template <typename Look>
  static auto read_on_strand(Look look) -> std::invoke_result_t<Look&> {
    using Value = std::invoke_result_t<Look&>;
    auto reading = [](Look looking) -> asio::awaitable<Value> { co_return looking(); };
    return run_on_strand(reading(std::move(look))).value();
  }

  // The page layer's view of `control`, as a run gives it: a page-side failure is an error.
  static std::shared_ptr<const api::RunGate> gate_over(const std::shared_ptr<engine::RunControl>& control) {
    return std::make_shared<const api::RunGate>(
        api::RunGate{.expired = [control] { return control->expired(); },
                     .fail =
                         [control](std::string message) {
                           control->fail(engine::RunFailure{std::move(message), std::nullopt, false,
                                                            api::RunOutcome::Error});
                         },
                     .deadline = [control] { return control->deadline(); }});
  }

  static inline async::Runtime* runtime_ = nullptr;
  static inline asio::any_io_executor strand_;
  static inline browser::BrowserProcess* browser_ = nullptr;
  static inline std::string launch_failure_;
};

}  // namespace tav::runner::testing
