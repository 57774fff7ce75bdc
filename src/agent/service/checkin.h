// One check-in cycle of the runner service and the configuration that hangs on it: the report,
// the request, the drained marker, the dropped-result counters, and fetching, applying and storing
// the configuration that the server names.
//
// Everything here runs in the service loop's task, on the agent strand that owns the shared values
// (see `ServiceShared`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/config/state_files.h"
#include "agent/service/service_shared.h"
#include "agent/service/task_watch.h"
#include "agent/usage/collector.h"
#include "agent/wire/checkin.h"
#include "base/async/task_set.h"

namespace tav::agent::cases {
struct CasesState;
}  // namespace tav::agent::cases

namespace tav::agent::service {

// What the service reads of the merged configuration.
struct ServiceSettings {
  std::string server_url;
  std::optional<std::string> enrollment_token;  // a secret: never logged
  std::filesystem::path state_dir;
  client::TlsFiles tls;
  std::uint32_t concurrency = 2;
  std::uint32_t case_concurrency = 2;
  bool live_view = true;
  std::uint32_t explore_sessions = 0;  // 0: exploration off
  bool explore_desktop = false;
};

// The service's state from one cycle to the next.
struct ServiceLoop {
  ServiceLoop(ServiceSettings settings, client::AgentClient client, config::State enrolment,
              std::shared_ptr<ServiceShared> shared, const boost::asio::any_io_executor& executor)
      : settings(std::move(settings)),
        client(std::move(client)),
        enrolment(std::move(enrolment)),
        shared(std::move(shared)),
        service_tasks(executor),
        config_tasks(executor) {}

  ServiceSettings settings;
  client::AgentClient client;
  config::State enrolment;
  // Why `state.json` does not hold the enrolment; none once it does. Written again at each check-in.
  std::optional<std::string> enrolment_unsaved;
  std::shared_ptr<ServiceShared> shared;
  async::TaskSet service_tasks;
  async::TaskSet config_tasks;
  std::optional<std::string> applied_artifact;
  bool missing_secrets = false;
  std::uint32_t checkin_failures = 0;
  std::optional<wire::Drained> last_drained;
  // The usage collection of the applied configuration, none without a `usage` section or when it
  // could not start; `usage_sources` gives the system facilities it reads (tests put fakes there).
  std::function<usage::UsageSources()> usage_sources;
  std::unique_ptr<usage::UsageHandle> usage;
  // The case side; none until the service has built it.
  std::shared_ptr<cases::CasesState> cases;
  // The long-lived tasks' failures in a row, which the check-in's health reports.
  std::shared_ptr<TaskWatch> task_watch = std::make_shared<TaskWatch>();
};

struct Verdict {
  wire::Health health = wire::Health::Healthy;
  std::optional<std::string> message;
};

// The health verdict and its message (first rule that applies: the browser, the desktop, then the
// notes joined with "; "). `side_notes`: the spool's and the failing tasks' notes.
Verdict compose_health(ServiceShared& shared, std::uint64_t dropped,
                       const std::optional<std::string>& side_notes);

// The check-in body, with the dropped count taken before the request.
wire::CheckinRequest compose_checkin_report(const ServiceLoop& loop, std::uint64_t dropped_now);

// What a check-in reported of the desktop, which the wait after it watches for a change.
struct ReportedDesktop {
  std::optional<wire::SessionState> state;
  std::optional<wire::RunRef> holder;
};

// The outcome of one cycle: the server's `next_checkin_s`, or the failure; and the desktop as the
// report gave it (none when the report carried no desktop).
struct CheckinOutcome {
  std::optional<std::uint64_t> next_checkin_s;
  std::optional<client::ClientError> error;
  std::optional<ReportedDesktop> desktop;
};

// Takes up the configuration that `config.json` holds, if any.
boost::asio::awaitable<void> resume_applied_config(ServiceLoop& loop);

// One cycle: report, request, and after success the drained marker, the counters and the
// configuration.
boost::asio::awaitable<CheckinOutcome> checkin_cycle(ServiceLoop& loop);

// True when some monitor's test names a secret that the configuration does not carry.
bool config_names_missing_secrets(const wire::TavolinAgentConfig& config);

// Makes `config` the running one: the old schedules stop, the monitor table and secrets are
// refilled, each valid monitor gets a schedule, each invalid one an error result.
void apply_config(async::TaskSet& config_tasks, const std::shared_ptr<ServiceShared>& shared,
                  const wire::TavolinAgentConfig& config, const std::filesystem::path& state_dir,
                  const boost::asio::any_io_executor& executor);

// Replaces the usage collection with one for `config` (none without it); the earlier one has ended,
// its port closed and its last save made, before the next one starts.
boost::asio::awaitable<void> apply_usage(ServiceLoop& loop, const std::optional<wire::UsageConfig>& config);

// Ends the usage collection, if one runs.
boost::asio::awaitable<void> stop_usage(ServiceLoop& loop);

}  // namespace tav::agent::service
