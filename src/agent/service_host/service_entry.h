// The Windows service entry: the `service` subcommand connects the process to the service control
// manager, whose thread then runs `service_main`: it registers the control handler, reports the
// running state, reads the configuration, opens `agent.log` (rotated once per start), builds a
// runtime of its own and races the runner service against a stop request, then reports the stopped
// state.
//
// A service that ends through a failure (its configuration, its runtime or the runner service)
// reports the stopped state with a service-specific exit code, so that the manager's recovery
// actions restart it; a stop request, or a runner service that ends by itself without an error,
// gives exit code 0. The failure is written to `agent.log` in every case: the log is set up before
// a configuration error is reported, in the default data directory when the configuration cannot
// tell the state directory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "agent/config/effective_config.h"
#include "base/async/notify.h"
#include "base/error.h"
#include "base/time/clock.h"
#include "platform/machine.h"

namespace tav::agent::service_host {

// The control that asks the running service to connect the desktop session to the console.
inline constexpr std::uint32_t kConsoleHandoffControl = 128;
// The service-specific exit code of a service that stopped through a failure.
inline constexpr std::uint32_t kServiceFailedExitCode = 1;
inline constexpr std::chrono::milliseconds kServiceWaitHint{10000};
// What a runner service may take to end once a stop has cancelled it; it is left to the runtime's
// end after that.
inline constexpr std::chrono::seconds kServiceStopLimit{5};
// What the runner's release of its browsers and workers may take after the race.
inline constexpr std::chrono::seconds kServiceFinishLimit{5};

// Sends control 128 to the running service. Fails with the system's text of the failing call.
Result<void> request_console_handoff();

// What the control handler acts on. Both notifiers keep one pending wake-up for a waiter to come.
struct ServiceControlContext {
  std::shared_ptr<async::Notify> stop;
  std::shared_ptr<async::Notify> session_change;
};

// Answers a control of the manager: 0 for the controls the service takes, 120 for all others.
// Never blocks, never reports a status.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                      const ServiceControlContext& context);

// The runner service as the entry runs it; the command line gives the real one, tests their own.
struct ServiceBody {
  // Runs until it ends by itself; dropped (cancelled) when a stop request comes first.
  std::function<boost::asio::awaitable<Result<void>>(const config::EffectiveConfig& config,
                                                     std::shared_ptr<async::Notify> session_change)>
      run;
  // After the race, whichever side won: releases what the run left open. Bounded by
  // `kServiceFinishLimit`. May be empty.
  std::function<boost::asio::awaitable<void>()> finish;
  // After the runtime is gone: removes what browser processes left behind. May be empty.
  std::function<void()> remove_leftovers;
};

struct ServiceOptions {
  std::optional<std::filesystem::path> config;
};

struct ServiceHost {
  platform::Machine& machine;
  config::ConfigContext config_context;
  ServiceBody body;
  // The clock of the stop's and the finish's limits; none: the system's.
  std::shared_ptr<const time::Clock> clock;
};

enum class ServiceRunEnd { StopRequested, Ended, Failed };

// The race of the runner service against the stop request. A stop cancels the runner service and
// waits at most `kServiceStopLimit` on `clock` for it to end.
boost::asio::awaitable<ServiceRunEnd> service_run(const config::EffectiveConfig& config,
                                                  const ServiceBody& body,
                                                  std::shared_ptr<async::Notify> session_change,
                                                  std::shared_ptr<async::Notify> stop,
                                                  const time::Clock& clock);

// The service's entry, on the manager's thread.
void service_main(const ServiceOptions& options, ServiceHost& host);

// The `service` subcommand: 0 after the service has stopped; 1, after a line on standard error,
// when the process was not started by the service control manager.
int run_service_dispatcher(const ServiceOptions& options, ServiceHost& host);

}  // namespace tav::agent::service_host
