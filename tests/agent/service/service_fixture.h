// What the service tests share: engines that run no browser (scripted outcomes), a fake server,
// a runtime, a state directory and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/runs/engines.h"
#include "agent/service/checkin.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "base/time/clock.h"
#include "base/time/rfc3339.h"
#include "testing/fake_agent_server.h"
#include "testing/temp_dir.h"

namespace tav::agent::service_testing {

// Engines whose browser is "available" and whose runs end as the test says, without a browser.
class ScriptedEngines final : public Engines {
 public:
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override {
    if (browser_error) co_return make_error("{}", *browser_error);
    co_return runner::run::BrowserEngine{};
  }
  boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine /*engine*/,
                                                          const runner::run::RunInput& input,
                                                          const runner::run::RunOptions& options) override {
    ++runs;
    if (run_wait) {
      // Throws when the run is cancelled, as a real run's waits do.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *run_wait);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    runner::api::RunResult result;
    result.run_id = Uuid::new_v7();
    result.test = input.name;
    result.monitor = input.monitor;
    result.revision = input.revision;
    result.skipped_since_last = options.skipped_since_last;
    result.result = runner::api::RunOutcome::Passed;
    co_return result;
  }
  BrowserStatus browser_status() const override {
    BrowserStatus status;
    status.available = !browser_error.has_value();
    status.concurrency = 2;
    if (browser_error) status.message = browser_error;
    return status;
  }
  DesktopStatus desktop_status() const override { return DesktopStatus{}; }
  void set_drained_note(std::optional<std::string> note) override {
    std::lock_guard guard(mutex);
    drained_notes.push_back(std::move(note));
  }
  bool desktop_lists_no_app() const override { return true; }
  boost::asio::awaitable<DesktopHold> hold_desktop(RunRef /*holder*/) override { co_return DesktopHold(); }
  std::optional<RunRef> desktop_holder() const override { return std::nullopt; }
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override {
    co_return make_error("no desktop here");
  }
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::run::DesktopEngine&,
                                                                 std::string) override {
    co_return make_error("no desktop here");
  }
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override {
    co_return make_error("no desktop here");
  }
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override {
    co_return std::vector<std::string>{};
  }

  std::optional<std::string> browser_error;
  // How long each run takes; none: it ends at once.
  std::optional<std::chrono::milliseconds> run_wait;
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::vector<std::optional<std::string>> drained_notes;
};

inline time::Timestamp at(std::string_view text) { return time::parse_rfc3339(text).value(); }

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto filter = log::Filter::parse("debug");
    ASSERT_TRUE(filter.has_value());
    log::install_output(std::move(filter).value(),
                        std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines_), log::Colour::None);
  }
  void TearDown() override { log::uninstall_output_for_test(); }

  std::string logged() { return log_lines_.str(); }

  ServiceSettings settings() const {
    ServiceSettings settings;
    settings.server_url = server_.url();
    settings.enrollment_token = "enrol-me";
    settings.state_dir = state_dir_.path();
    settings.concurrency = 2;
    return settings;
  }

  AgentClient client() const { return build_agent_client(server_.url(), TlsFiles{}).value(); }

  std::shared_ptr<ServiceShared> shared(std::string instance = "00000000-0000-0000-0000-000000000001") {
    return std::make_shared<ServiceShared>(std::move(instance), engines_, 2, clock_);
  }

  std::unique_ptr<ServiceLoop> loop() {
    return std::make_unique<ServiceLoop>(
        settings(), client(), State{server_.url(), "instance-1", "tvr_token"}, shared(), runtime_.executor());
  }

  std::ostringstream log_lines_;
  testing::FakeAgentServer server_;
  testing::TempDir state_dir_{"service"};
  std::shared_ptr<ScriptedEngines> engines_ = std::make_shared<ScriptedEngines>();
  std::shared_ptr<time::ManualClock> clock_ =
      std::make_shared<time::ManualClock>(at("2026-01-01T00:00:00.250Z"));
  async::Runtime runtime_{2};
};

}  // namespace tav::agent::service_testing
