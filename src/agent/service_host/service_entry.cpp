#include "agent/service_host/service_entry.h"

#include "agent/engines/runner_engines.h"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/service_host/install.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "base/log/filter.h"
#include "base/log/log_file.h"
#include "base/log/output.h"

namespace tav::agent::service_host {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kWinsvcTarget = "tavolin_agent::winsvc";

// Session changes that wake the check-in: console and remote connects and disconnects, logon,
// logoff, lock and unlock. Remote control, session create and terminate (9 to 11) change nothing the
// runner reports.
constexpr std::uint32_t kFirstWakingSessionChange = 1;
constexpr std::uint32_t kLastWakingSessionChange = 8;
constexpr std::uint32_t kLastKnownSessionChange = 11;

platform::ServiceStatusReport entry_status(std::uint32_t state, bool failed) {
  platform::ServiceStatusReport status;
  status.service_type = platform::kServiceOwnProcess;
  status.current_state = state;
  status.controls_accepted =
      state == platform::kServiceStateRunning
          ? platform::kAcceptStop | platform::kAcceptShutdown | platform::kAcceptSessionChange
          : 0;
  // An error exit code is what lets the manager's recovery actions restart a service that stopped
  // on its own through a failure.
  status.win32_exit_code = failed ? platform::kErrorServiceSpecific : 0;
  status.service_specific_exit_code = failed ? kServiceFailedExitCode : 0;
  status.checkpoint = 0;
  status.wait_hint_ms = static_cast<std::uint32_t>(kServiceWaitHint.count());
  return status;
}

// Status reports that fail change nothing the service could do; they are left.
void report_entry_status(platform::ServiceStatusSink& sink, std::uint32_t state, bool failed = false) {
  (void)sink.report(entry_status(state, failed));
}

asio::awaitable<void> wait_for_stop(std::shared_ptr<async::Notify> stop) { (void)co_await stop->wait(); }

// The runner service's task: its outcome, once it has one, and the signal that cancels it.
struct ServiceRunTask {
  std::optional<Result<void>> outcome;
  async::Notify ended;
  asio::cancellation_signal cancel;
};

// An exception that ends the runner service (also on its way out after a stop) is its outcome, with
// its text: the completion handler would drop it unseen.
asio::awaitable<void> keep_service_outcome(asio::awaitable<Result<void>> run,
                                           std::shared_ptr<ServiceRunTask> task) {
  std::exception_ptr thrown;
  try {
    auto outcome = co_await std::move(run);
    task->outcome.emplace(std::move(outcome));
    co_return;
  } catch (...) {
    thrown = std::current_exception();
  }
  task->outcome.emplace(make_error("the runner service ended with an exception: {}",
                                   async::internal::describe_exception(thrown)));
}

asio::awaitable<void> finish_within_limit(const ServiceBody& body, const time::Clock& clock) {
  if (!body.finish) co_return;
  (void)co_await async::with_timeout(clock, body.finish(), kServiceFinishLimit);
}

}  // namespace

Result<void> request_console_handoff() {
  return platform::send_service_control(kServiceName, kConsoleHandoffControl);
}

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                      const ServiceControlContext& context) {
  switch (control) {
    case platform::kControlInterrogate:
      return platform::kNoError;
    case platform::kControlStop:
    case platform::kControlShutdown:
      context.stop->notify();
      return platform::kNoError;
    case platform::kControlSessionChange:
      if (event_type >= kFirstWakingSessionChange && event_type <= kLastWakingSessionChange) {
        context.session_change->notify();
        return platform::kNoError;
      }
      if (event_type > kLastWakingSessionChange && event_type <= kLastKnownSessionChange)
        return platform::kNoError;
      return platform::kErrorCallNotImplemented;
    case kConsoleHandoffControl:
      // The engines' hand-off takes the request at the check-in's wake or their next upkeep.
      engines::request_console_handoff_now();
      context.session_change->notify();
      return platform::kNoError;
    default:
      // Pause, continue, parameter and device changes, power and time events, pre-shutdown, and
      // the user-defined controls other than 128.
      return platform::kErrorCallNotImplemented;
  }
}

asio::awaitable<ServiceRunEnd> service_run(const config::EffectiveConfig& config, const ServiceBody& body,
                                           std::shared_ptr<async::Notify> session_change,
                                           std::shared_ptr<async::Notify> stop, const time::Clock& clock) {
  spdlog::logger& run_log = log::logger(kWinsvcTarget);
  const auto executor = co_await asio::this_coro::executor;
  // The runner service is a task of its own rather than one side of the race, so that a stop need
  // not wait for it longer than the limit: a race waits for its loser to end.
  auto run = std::make_shared<ServiceRunTask>();
  // On a strand of its own, where its cancellation is delivered too; its completion keeps the
  // cancellation signal alive and lets go of it only in a handler of its own, since Asio still uses
  // the signal's slot right after the completion returns.
  const auto run_strand = asio::make_strand(executor);
  asio::co_spawn(
      run_strand, keep_service_outcome(body.run(config, std::move(session_change)), run),
      asio::bind_cancellation_slot(run->cancel.slot(), [run, run_strand](const std::exception_ptr&) {
        run->ended.notify();
        asio::post(run_strand, [run] {});
      }));

  auto ended = run->ended.wait();
  auto stopped = wait_for_stop(std::move(stop));
  auto raced = co_await async::race(std::move(ended), std::move(stopped));
  if (raced.index() == 0) {
    if (!run->outcome) {
      run_log.error("the runner service ended without an outcome");
      co_return ServiceRunEnd::Failed;
    }
    if (!*run->outcome) {
      run_log.error("{}", run->outcome->error().text());
      co_return ServiceRunEnd::Failed;
    }
    co_return ServiceRunEnd::Ended;
  }
  run_log.info("stopping");
  asio::dispatch(run_strand, [run] { run->cancel.emit(asio::cancellation_type::terminal); });
  auto finished = run->ended.wait();
  (void)co_await async::with_timeout(clock, std::move(finished), kServiceStopLimit);
  if (run->outcome && !*run->outcome) run_log.error("{}", run->outcome->error().text());
  co_return ServiceRunEnd::StopRequested;
}

void service_main(const ServiceOptions& options, ServiceHost& host) {
  const ServiceControlContext context{.stop = std::make_shared<async::Notify>(),
                                      .session_change = std::make_shared<async::Notify>()};
  auto registered = host.machine.register_control_handler(
      kServiceName, [context](std::uint32_t control, std::uint32_t event_type) {
        return service_control_handler(control, event_type, context);
      });
  if (!registered) return;
  platform::ServiceStatusSink& status = *registered.value();
  report_entry_status(status, platform::kServiceStateRunning);

  auto config = config::load_config(options.config, host.config_context);
  // The log comes first, so that a configuration error reaches it too: the state directory's
  // `logs`, or the default data directory's when the configuration cannot be read.
  const std::filesystem::path state_dir = config ? config.value().state_dir : host.config_context.data_dir;
  if (auto sink = log::open_agent_log(state_dir / "logs")) {
    log::install_output(log::log_filter("info"), std::move(sink), log::Colour::None);
  }
  spdlog::logger& entry_log = log::logger(kWinsvcTarget);
  if (!config) {
    host.machine.write_err(fmt::format("config: {}\n", config.error().text()));
    entry_log.error("config: {}", config.error().text());
    report_entry_status(status, platform::kServiceStateStopped, true);
    return;
  }

  std::unique_ptr<async::Runtime> runtime;
  try {
    runtime = std::make_unique<async::Runtime>();
  } catch (const std::exception& error) {
    entry_log.error("runtime: {}", error.what());
    report_entry_status(status, platform::kServiceStateStopped, true);
    return;
  }
  const time::Clock& clock = host.clock ? *host.clock : time::system_clock();
  // The race runs on a strand: Asio's parallel group must not see its two sides end at once on two
  // threads.
  auto ran = runtime->run(
      asio::co_spawn(asio::make_strand(runtime->executor()),
                     service_run(config.value(), host.body, context.session_change, context.stop, clock),
                     asio::use_awaitable));
  (void)runtime->run(finish_within_limit(host.body, clock));
  runtime.reset();
  if (host.body.remove_leftovers) host.body.remove_leftovers();
  const bool failed = !ran || ran.value() == ServiceRunEnd::Failed;
  if (!ran) entry_log.error("runtime: {}", ran.error().text());
  report_entry_status(status, platform::kServiceStateStopped, failed);
}

int run_service_dispatcher(const ServiceOptions& options, ServiceHost& host) {
  auto dispatched =
      host.machine.run_service_dispatcher(kServiceName, [&options, &host] { service_main(options, host); });
  if (dispatched) return 0;
  host.machine.write_err(
      fmt::format("error: {}: `service` is started by Windows (tavolin-agent install); in a console use "
                  "`tavolin-agent run`\n",
                  dispatched.error().text()));
  return 1;
}

}  // namespace tav::agent::service_host
