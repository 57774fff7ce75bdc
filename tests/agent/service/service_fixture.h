// What the service tests share: scripted engines (no browser runs, no desktop), a fake server, a
// runtime, a state directory and the captured log.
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
#include "testing/fake_engines.h"
#include "testing/temp_dir.h"

namespace tav::agent::service_testing {

inline time::Timestamp at(std::string_view text) { return time::parse_rfc3339(text).value(); }

// A case poll's answer that dispatches one browser case, with case id `case_id`.
inline std::string one_case_poll_json(const std::string& case_id, std::uint32_t attempt) {
  return R"({"cases":[{"case":")" + case_id + R"(","attempt":)" + std::to_string(attempt) +
         R"(,"run":"0190f1a2-0000-7000-8000-0000000000ff","revision":7,"test":)"
         R"({"name":"checkout","timeout":"30s","browser":{"startUrl":)"
         R"("http://127.0.0.1/"},"script":"","script_hash":"h-1"},"bounds":)"
         R"({"timeout_ms":30000,"max_actions":100,"max_wait_ms":5000,)"
         R"("max_output":65536,"max_evidence":1048576}}],"cancel":[]})";
}

// The runner service running on a strand of the test's runtime until `stop` cancels it (and waits
// for its end), as the program's Ctrl-C does.
class RunningService {
 public:
  RunningService(const boost::asio::any_io_executor& executor, service::ServiceSettings settings,
                 service::ServiceContext context)
      : strand_(boost::asio::make_strand(executor)) {
    auto serve = [](service::ServiceSettings settings,
                    service::ServiceContext context) -> boost::asio::awaitable<void> {
      (void)co_await service::run_service(std::move(settings), std::move(context));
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

  service::ServiceSettings settings() const {
    service::ServiceSettings settings;
    settings.server_url = server_.url();
    settings.enrollment_token = "enrol-me";
    settings.state_dir = state_dir_.path();
    settings.concurrency = 2;
    return settings;
  }

  // What the service needs, on the test's manual clock and with no environment variables.
  service::ServiceContext manual_context() const {
    service::ServiceContext context;
    context.engines = engines_;
    context.clock = clock_;
    context.environment = [](std::string_view) { return std::optional<std::string>(); };
    return context;
  }

  client::AgentClient client() const {
    return client::build_agent_client(server_.url(), client::TlsFiles{}).value();
  }

  std::shared_ptr<service::ServiceShared> shared(
      std::string instance = "00000000-0000-0000-0000-000000000001") {
    return std::make_shared<service::ServiceShared>(std::move(instance), engines_, 2, clock_);
  }

  std::unique_ptr<service::ServiceLoop> loop() {
    return std::make_unique<service::ServiceLoop>(settings(), client(),
                                                  config::State{server_.url(), "instance-1", "tvr_token"},
                                                  shared(), agent_strand_);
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
  std::shared_ptr<tav::testing::FakeEngines> engines_ = std::make_shared<tav::testing::FakeEngines>();
  std::shared_ptr<time::ManualClock> clock_ =
      std::make_shared<time::ManualClock>(at("2026-01-01T00:00:00.250Z"));
  async::Runtime runtime_{2};
  // The strand that owns the service's state in these tests, as `run_service`'s own does.
  boost::asio::any_io_executor agent_strand_ = boost::asio::make_strand(runtime_.executor());
};

}  // namespace tav::agent::service_testing
