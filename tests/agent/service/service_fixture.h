// What the service tests share: engines that run no browser (scripted outcomes), a fake server,
// a runtime, a state directory and the captured log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/runs/engines.h"
#include "agent/service/checkin.h"
#include "agent/service/service_loop.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "base/time/clock.h"
#include "base/time/rfc3339.h"
#include "runner/live/live_board.h"
#include "testing/captured_log.h"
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
    // A watched run shows its start and its end, as a real run's board does.
    if (options.live) {
      options.live->begin(result.run_id, time::SystemClock().now(), runner::api::SecretMask());
      if (while_watched) {
        auto watched = while_watched(result.run_id);
        co_await std::move(watched);
      }
      options.live->finish(result.result, std::nullopt);
    }
    co_return result;
  }
  BrowserStatus browser_status() const override {
    BrowserStatus status;
    status.available = !browser_error.has_value();
    status.concurrency = 2;
    if (browser_error) status.message = browser_error;
    return status;
  }
  DesktopStatus desktop_status() const override {
    std::lock_guard guard(mutex);
    return desktop;
  }
  std::optional<std::string> desktop_admin_note() const override {
    std::lock_guard guard(mutex);
    return admin_note;
  }
  boost::asio::awaitable<void> resend_desktop_notice() override {
    ++notices_resent;
    co_return;
  }
  void set_desktop(DesktopStatus status) {
    std::lock_guard guard(mutex);
    desktop = std::move(status);
  }
  void set_drained_note(std::optional<std::string> note) override {
    std::lock_guard guard(mutex);
    drained_notes.push_back(std::move(note));
  }
  bool desktop_lists_no_app() const override { return true; }
  boost::asio::awaitable<DesktopHold> hold_desktop(RunRef /*holder*/) override { co_return DesktopHold(); }
  std::optional<RunRef> desktop_holder() const override { return std::nullopt; }
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override {
    if (worker_starts) co_return runner::run::DesktopEngine{};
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
  boost::asio::awaitable<bool> stop_sharing_requested() override {
    ++stop_sharing_asked;
    co_return stop_sharing.load();
  }

  std::optional<std::string> browser_error;
  // A worker that "starts" (with no client behind it); the tray's stop flag and how often it was read.
  bool worker_starts = false;
  std::atomic<bool> stop_sharing{false};
  std::atomic<int> stop_sharing_asked{0};
  // How long each run takes; none: it ends at once.
  std::optional<std::chrono::milliseconds> run_wait;
  // Awaited between a watched run's start and its end, with the run's id.
  std::function<boost::asio::awaitable<void>(Uuid)> while_watched;
  std::atomic<int> runs{0};
  std::atomic<int> notices_resent{0};
  mutable std::mutex mutex;
  std::vector<std::optional<std::string>> drained_notes;
  DesktopStatus desktop;  // not enabled unless a test says otherwise
  std::optional<std::string> admin_note;
};

inline time::Timestamp at(std::string_view text) { return time::parse_rfc3339(text).value(); }

// The runner service running on a strand of the test's runtime until `stop` cancels it (and waits
// for its end), as the program's Ctrl-C does.
class RunningService {
 public:
  RunningService(const boost::asio::any_io_executor& executor, ServiceSettings settings,
                 ServiceContext context)
      : strand_(boost::asio::make_strand(executor)) {
    auto serve = [](ServiceSettings settings, ServiceContext context) -> boost::asio::awaitable<void> {
      (void)co_await run_service(std::move(settings), std::move(context));
    };
    boost::asio::co_spawn(strand_, serve(std::move(settings), std::move(context)),
                          boost::asio::bind_cancellation_slot(
                              stop_->slot(), [ended = ended_](std::exception_ptr) { ended->set_value(); }));
  }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  ~RunningService() { stop(); }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::asio::dispatch(strand_, [stop = stop_] { stop->emit(boost::asio::cancellation_type::terminal); });
    ended_->get_future().wait();
  }

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::cancellation_signal> stop_ =
      std::make_shared<boost::asio::cancellation_signal>();
  std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
  bool stopped_ = false;
};

class ServiceTest : public ::testing::Test {
 protected:
  std::string logged() { return log_.text(); }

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
        settings(), client(), State{server_.url(), "instance-1", "tvr_token"}, shared(), agent_strand_);
  }

  // Runs `task` on the agent strand, where the service's state may be read and changed while its
  // tasks run.
  template <typename T>
  Result<T> on_agent(boost::asio::awaitable<T> task) {
    return runtime_.run(async::on_strand(agent_strand_, std::move(task)));
  }

  tav::testing::CapturedLog log_;
  testing::FakeAgentServer server_;
  testing::TempDir state_dir_{"service"};
  std::shared_ptr<ScriptedEngines> engines_ = std::make_shared<ScriptedEngines>();
  std::shared_ptr<time::ManualClock> clock_ =
      std::make_shared<time::ManualClock>(at("2026-01-01T00:00:00.250Z"));
  async::Runtime runtime_{2};
  // The strand that owns the service's state in these tests, as `run_service`'s own does.
  boost::asio::any_io_executor agent_strand_ = boost::asio::make_strand(runtime_.executor());
};

}  // namespace tav::agent::service_testing
