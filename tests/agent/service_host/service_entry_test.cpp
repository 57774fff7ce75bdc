#include "agent/service_host/service_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/engines/runner_engines.h"
#include "base/log/output.h"
#include "base/time/clock.h"
#include "platform/fakes/fake_machine.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace tav::agent::service_host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::toml_path_text;
using testing::write_file;

// A log of one line that ends with `tail`. (Not a regular expression: the Windows build of GoogleTest
// has only its simple ones, which know no classes.)
MATCHER_P(IsOneLineEndingWith, tail, "is one line ending with \"" + std::string(tail) + "\"") {
  const std::string_view text = arg;
  const std::string_view end = tail;
  return text.size() > end.size() && text.find('\n') == text.size() - 1 &&
         text.substr(text.size() - 1 - end.size(), end.size()) == end;
}

TEST(ServiceControlHandler, AnswersAndActsOnEachControl) {
  struct Case {
    std::uint32_t control;
    std::uint32_t event_type;
    std::uint32_t answer;
    bool stops;
    bool wakes;
    bool hands_off;
  };
  const Case cases[] = {
      {platform::kControlInterrogate, 0, 0, false, false, false},
      {platform::kControlStop, 0, 0, true, false, false},
      {platform::kControlShutdown, 0, 0, true, false, false},
      {platform::kControlSessionChange, 1, 0, false, true, false},    // console connect
      {platform::kControlSessionChange, 5, 0, false, true, false},    // logon
      {platform::kControlSessionChange, 8, 0, false, true, false},    // unlock
      {platform::kControlSessionChange, 9, 0, false, false, false},   // remote control
      {platform::kControlSessionChange, 10, 0, false, false, false},  // session create
      {platform::kControlSessionChange, 11, 0, false, false, false},  // session terminate
      {platform::kControlSessionChange, 0, 120, false, false, false},
      {platform::kControlSessionChange, 12, 120, false, false, false},
      {kConsoleHandoffControl, 0, 0, false, true, true},
      {129, 0, 120, false, false, false},
      {255, 0, 120, false, false, false},
      {platform::kControlPause, 0, 120, false, false, false},
      {platform::kControlContinue, 0, 120, false, false, false},
      {platform::kControlParamChange, 0, 120, false, false, false},
      {platform::kControlPreshutdown, 0, 120, false, false, false},
      {16, 0, 120, false, false, false},  // time change
      {32, 0, 120, false, false, false},  // trigger event
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(::testing::Message() << "control " << each.control << " event " << each.event_type);
    const ServiceControlContext context{.stop = std::make_shared<async::Notify>(),
                                        .session_change = std::make_shared<async::Notify>()};
    (void)engines::take_console_handoff_request();
    EXPECT_EQ(service_control_handler(each.control, each.event_type, context), each.answer);
    EXPECT_EQ(context.stop->try_wait(), each.stops);
    EXPECT_EQ(context.session_change->try_wait(), each.wakes);
    EXPECT_EQ(engines::take_console_handoff_request(), each.hands_off);
    // Seen exactly once.
    EXPECT_FALSE(engines::take_console_handoff_request());
  }
}

// What the fake runner service did, for the test thread to wait on.
struct BodyEvents {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool finished = false;
  int wakes = 0;

  void update(const std::function<void()>& change) {
    const std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  // False when the condition did not come within a minute (a hang).
  bool wait_until(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), condition);
  }
};

// A runner service that counts session changes until it is stopped, or fails at once.
ServiceBody fake_body(std::shared_ptr<BodyEvents> events, std::optional<std::string> failure = std::nullopt) {
  ServiceBody body;
  body.run = [events, failure](
                 const config::EffectiveConfig& /*config*/,
                 std::shared_ptr<async::Notify> session_change) -> asio::awaitable<Result<void>> {
    events->update([&] { events->started = true; });
    if (failure) co_return Error(*failure);
    for (;;) {
      auto woken = co_await session_change->wait();
      if (!woken) co_return ok();
      events->update([&] { ++events->wakes; });
    }
  };
  body.finish = [events]() -> asio::awaitable<void> {
    events->update([&] { events->finished = true; });
    co_return;
  };
  return body;
}

class ServiceEntry : public ::testing::Test {
 protected:
  ServiceEntry() : machine_(temp_.path()) {
    write_file(temp_.path() / "agent.toml", "server_url = \"https://tavolin.example\"\nstate_dir = \"" +
                                                toml_path_text(temp_.path() / "state") + "\"\n");
  }
  void TearDown() override { log::uninstall_output_for_test(); }

  ServiceHost host(ServiceBody body) {
    return ServiceHost{.machine = machine_,
                       .config_context =
                           config::ConfigContext{
                               .default_config_path = temp_.path() / "agent.toml",
                               .data_dir = temp_.path() / "data",
                               .environment = [](std::string_view) { return std::optional<std::string>(); }},
                       .body = std::move(body)};
  }

  static platform::ServiceStatusReport status(std::uint32_t state, std::uint32_t accepted,
                                              std::uint32_t win32_exit, std::uint32_t specific_exit) {
    return platform::ServiceStatusReport{.service_type = 0x10,
                                         .current_state = state,
                                         .controls_accepted = accepted,
                                         .win32_exit_code = win32_exit,
                                         .service_specific_exit_code = specific_exit,
                                         .checkpoint = 0,
                                         .wait_hint_ms = 10000};
  }
  const platform::ServiceStatusReport running_ = status(4, 0x85, 0, 0);
  const platform::ServiceStatusReport stopped_ = status(1, 0, 0, 0);
  const platform::ServiceStatusReport failed_ = status(1, 0, 1066, 1);

  testing::TempDir temp_{"service-entry"};
  platform::FakeMachine machine_;
};

// The dispatcher's thread, joined on every way out of a test: a failed assertion that left it
// joinable aborted the whole program. On such a way out, `end` first makes the dispatcher return.
class DispatcherThread {
 public:
  DispatcherThread(std::function<void()> run, std::function<void()> end)
      : end_(std::move(end)), thread_([this, run = std::move(run)] {
          run();
          ended_ = true;
        }) {}
  DispatcherThread(const DispatcherThread&) = delete;
  DispatcherThread& operator=(const DispatcherThread&) = delete;
  ~DispatcherThread() {
    if (!thread_.joinable()) return;
    end_();
    thread_.join();
  }

  void join() { thread_.join(); }
  bool ended() const { return ended_; }

 private:
  std::function<void()> end_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

TEST_F(ServiceEntry, StartsWakesOnSessionChangesAndStopsOnRequest) {
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events));
  int code = -1;
  DispatcherThread dispatcher([&] { code = run_service_dispatcher({}, service); },
                              [&] { (void)machine_.send_control(platform::kControlStop); });
  ASSERT_TRUE(events->wait_until([&] { return events->started; }));

  EXPECT_EQ(machine_.send_control(platform::kControlSessionChange, 5), 0u);
  ASSERT_TRUE(events->wait_until([&] { return events->wakes == 1; }));
  (void)engines::take_console_handoff_request();
  EXPECT_EQ(machine_.send_control(kConsoleHandoffControl), 0u);
  ASSERT_TRUE(events->wait_until([&] { return events->wakes == 2; }));
  EXPECT_TRUE(engines::take_console_handoff_request());

  EXPECT_EQ(machine_.send_control(platform::kControlStop), 0u);
  dispatcher.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(events->finished);
  EXPECT_THAT(machine_.reports(), ::testing::ElementsAre(running_, stopped_));
  EXPECT_THAT(read_file(temp_.path() / "state" / "logs" / "agent.log"),
              IsOneLineEndingWith(" INFO tavolin_agent::winsvc: stopping"));
  // A second stop after the first changes nothing.
  EXPECT_EQ(machine_.send_control(platform::kControlStop), 0u);
}

// What the runner service threw on its way out after a stop (a stop of the usage collection that
// failed, say) was dropped with its text by the task's completion. It is logged.
TEST_F(ServiceEntry, AnExceptionThatEndsTheRunnerServiceAfterAStopIsLoggedWithItsText) {
  auto events = std::make_shared<BodyEvents>();
  ServiceBody body = fake_body(events);
  body.run = [events](const config::EffectiveConfig&,
                      std::shared_ptr<async::Notify> session_change) -> asio::awaitable<Result<void>> {
    events->update([&] { events->started = true; });
    // Cancelled by the stop.
    (void)co_await session_change->wait();
    throw std::runtime_error("the usage collection did not stop");
  };
  ServiceHost service = host(std::move(body));
  DispatcherThread dispatcher([&] { (void)run_service_dispatcher({}, service); },
                              [&] { (void)machine_.send_control(platform::kControlStop); });
  ASSERT_TRUE(events->wait_until([&] { return events->started; }));
  EXPECT_EQ(machine_.send_control(platform::kControlStop), 0u);
  dispatcher.join();
  EXPECT_THAT(machine_.reports(), ::testing::ElementsAre(running_, stopped_));
  EXPECT_THAT(read_file(temp_.path() / "state" / "logs" / "agent.log"),
              HasSubstr(" ERROR tavolin_agent::winsvc: the runner service ended with an exception: the usage "
                        "collection did not stop"));
}

// A runner service caught in a wait that does not follow cancellation (a child that does not
// answer, say) does not hold the stop, nor does a release that does not end: the service reports
// stopped once each limit has passed on the service's clock, and not before.
TEST_F(ServiceEntry, AStopDoesNotWaitLongerThanItsLimitsForTheRunnerService) {
  auto events = std::make_shared<BodyEvents>();
  ServiceBody body;
  body.run = [events](const config::EffectiveConfig&,
                      std::shared_ptr<async::Notify>) -> asio::awaitable<Result<void>> {
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    events->update([&] { events->started = true; });
    // Never woken: the runtime's end takes the timer and this task with it.
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
    (void)co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return ok();
  };
  body.finish = [events]() -> asio::awaitable<void> {
    events->update([&] { events->finished = true; });
    // Ends when the limit cancels it.
    async::Notify never;
    (void)co_await never.wait();
  };
  auto clock = std::make_shared<time::ManualClock>(time::Timestamp{});
  ServiceHost service = host(std::move(body));
  service.clock = clock;
  // The runner service here ends only once both limits have passed on the service's clock.
  DispatcherThread dispatcher([&] { (void)run_service_dispatcher({}, service); },
                              [&] {
                                (void)machine_.send_control(platform::kControlShutdown);
                                while (!dispatcher.ended()) {
                                  clock->advance(std::chrono::seconds(1));
                                  std::this_thread::yield();
                                }
                              });
  ASSERT_TRUE(events->wait_until([&] { return events->started; }));
  EXPECT_EQ(machine_.send_control(platform::kControlShutdown), 0u);
  ASSERT_TRUE(tav::testing::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(kServiceStopLimit - std::chrono::seconds(1));
  EXPECT_FALSE(events->finished);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(events->wait_until([&] { return events->finished; }));
  ASSERT_TRUE(tav::testing::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(kServiceFinishLimit - std::chrono::seconds(1));
  EXPECT_THAT(machine_.reports(), ::testing::ElementsAre(running_));
  clock->advance(std::chrono::seconds(1));
  dispatcher.join();
  EXPECT_THAT(machine_.reports(), ::testing::ElementsAre(running_, stopped_));
}

// The failure of the runner service is logged and reported to the manager with an error exit code,
// so that the recovery actions restart the service.
TEST_F(ServiceEntry, ARunnerServiceFailureStopsWithAnErrorExitCode) {
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events, "the server client cannot be built"));
  EXPECT_EQ(run_service_dispatcher({}, service), 0);
  EXPECT_THAT(machine_.reports(), ::testing::ElementsAre(running_, failed_));
  EXPECT_THAT(read_file(temp_.path() / "state" / "logs" / "agent.log"),
              IsOneLineEndingWith(" ERROR tavolin_agent::winsvc: the server client cannot be built"));
}

// A configuration error reaches agent.log (in the default data directory, since the configuration
// cannot name another) as well as standard error, and the service stops with an error exit code.
TEST_F(ServiceEntry, AConfigurationErrorIsLoggedAndStopsWithAnErrorExitCode) {
  write_file(temp_.path() / "agent.toml", "state_dir = \"elsewhere\"\n");
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events));
  EXPECT_EQ(run_service_dispatcher({}, service), 0);
  EXPECT_FALSE(events->started);
  EXPECT_THAT(machine_.reports(), ::testing::ElementsAre(running_, failed_));
  const std::string message =
      "config: server_url is not set (config file, --server-url or TAVOLIN_SERVER_URL)";
  EXPECT_EQ(machine_.err(), message + "\n");
  EXPECT_THAT(read_file(temp_.path() / "data" / "logs" / "agent.log"),
              HasSubstr(" ERROR tavolin_agent::winsvc: " + message + "\n"));
}

TEST_F(ServiceEntry, TheConfigurationFileOfTheOptionIsRead) {
  write_file(temp_.path() / "other.toml", "server_url = \"ftp://x\"\n");
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events));
  EXPECT_EQ(run_service_dispatcher({.config = temp_.path() / "other.toml"}, service), 0);
  EXPECT_EQ(machine_.err(), "config: server_url must be an http(s) URL\n");
}

TEST_F(ServiceEntry, OutsideTheServiceManagerItSaysHowToRunInstead) {
  machine_.fail("dispatcher",
                "The service process could not connect to the service controller. (os error 1063)");
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events));
  EXPECT_EQ(run_service_dispatcher({}, service), 1);
  EXPECT_EQ(
      machine_.err(),
      "error: The service process could not connect to the service controller. (os error 1063): `service` is "
      "started by Windows (tavolin-agent install); in a console use `tavolin-agent run`\n");
}

TEST_F(ServiceEntry, WithoutAControlHandlerNothingIsReportedOrRun) {
  machine_.fail("register handler", "boom");
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events));
  EXPECT_EQ(run_service_dispatcher({}, service), 0);
  EXPECT_TRUE(machine_.reports().empty());
  EXPECT_FALSE(events->started);
  EXPECT_FALSE(fs::exists(temp_.path() / "state" / "logs"));
}

TEST_F(ServiceEntry, ALogLargerThanSixteenMebibytesIsRotatedAtStart) {
  const fs::path logs = temp_.path() / "state" / "logs";
  write_file(logs / "agent.log", "old");
  fs::resize_file(logs / "agent.log", 16 * 1024 * 1024 + 1);
  auto events = std::make_shared<BodyEvents>();
  ServiceHost service = host(fake_body(events, "ended"));
  EXPECT_EQ(run_service_dispatcher({}, service), 0);
  EXPECT_EQ(fs::file_size(logs / "agent.log.1"), 16u * 1024 * 1024 + 1);
  EXPECT_THAT(read_file(logs / "agent.log"), IsOneLineEndingWith(" ERROR tavolin_agent::winsvc: ended"));
}

}  // namespace
}  // namespace tav::agent::service_host
