// The runner service: builds the server client, takes up or obtains the runner's enrolment,
// starts the monitor-result upload, takes up the stored configuration, then checks in at the
// interval that the server gives for as long as it is not cancelled. Cancelling it (dropping it)
// cancels the upload and the monitor schedules, and lets go of the monitor runs under way, each
// named as abandoned.
//
// It runs on a strand of its own, the agent strand: its tasks, and the tasks they start, run there
// or on strands nested in it (runs go on strands of their own), so the state they share needs no
// lock. Other threads reach it only through a post onto that strand or a notification.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/config/environment.h"
#include "agent/config/state_files.h"
#include "agent/runs/engines.h"
#include "agent/service/checkin.h"
#include "base/async/notify.h"
#include "base/error.h"
#include "base/time/clock.h"

namespace tav::agent::service {

// The prefix of every runner token that the server issues.
inline constexpr std::string_view kRunnerTokenPrefix = "tvr_";
inline constexpr auto kNoTokenWait = std::chrono::seconds(60);
inline constexpr auto kEnrollBackoffCap = std::chrono::seconds(300);
inline constexpr auto kCheckinBackoffCap = std::chrono::seconds(60);
inline constexpr auto kDesktopWatchEvery = std::chrono::seconds(5);
// Runs the exploration poll loop beside the service once it is enrolled, for as long as the
// service runs (the program's; tests may leave it out).
using ServiceExploration = std::function<boost::asio::awaitable<void>(
    client::AgentClient client, std::string token, std::shared_ptr<ServiceShared> shared)>;

// What the service needs besides its settings; tests give their own.
struct ServiceContext {
  std::shared_ptr<runs::Engines> engines;
  std::shared_ptr<const time::Clock> clock;
  config::EnvironmentLookup environment;
  std::string hostname;
  // The system facilities of the usage collection; none: this system's own.
  std::function<usage::UsageSources()> usage_sources;
  // Notified on session changes (logon, unlock, connect, ...) under the Windows service: the wait
  // for the next check-in ends at once, so that the server learns of the session without delay.
  // None outside the service.
  std::shared_ptr<async::Notify> session_change;
  ServiceExploration exploration;
};

// The enrolment the service runs with, and why it is not saved when a new one could not be written
// to `state.json` (the service writes it again at each check-in).
struct Enrolment {
  config::State state;
  std::optional<std::string> unsaved;
};

// The enrolment the service runs with: `state.json`, else TAVOLIN_AGENT_TOKEN with
// TAVOLIN_INSTANCE_ID, else a new enrolment with the enrollment token (retried with back-off).
// A stored enrolment made with another server URL is refused: its token is sent nowhere else.
// Returns only once it has one (or when cancelled: none).
boost::asio::awaitable<std::optional<Enrolment>> obtain_enrolment(const ServiceSettings& settings,
                                                                  const client::AgentClient& client,
                                                                  const ServiceContext& context);

// Fails when the server client cannot be built; otherwise runs until cancelled. A long-lived task
// that ends by an exception is started again after a back-off, however often it fails
// (`TaskWatch`).
boost::asio::awaitable<Result<void>> run_service(ServiceSettings settings, ServiceContext context);

}  // namespace tav::agent::service
