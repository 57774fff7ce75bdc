// A monitor's test run, at a tick of its schedule or on the server's request, on one road: the
// monitor's running flag keeps two runs of one monitor apart, a browser test holds one run slot, a
// desktop test holds the desktop, and the run ends as a `RunResult`.
//
// A scheduled run that cannot start within its interval is skipped and counted, and its result is
// queued for the upload. A manual run answers its requester with a JSON object, posts its result at
// once (queued when the post fails) and waits for a run still going on instead of skipping.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/service/service_shared.h"
#include "agent/wire/explore.h"
#include "base/json/value.h"

namespace tav::agent::service {

inline constexpr auto kManualRunFlagPoll = std::chrono::milliseconds(250);

// Puts the test on its engine. None only when the desktop stayed held by another run for `desktop_wait`.
boost::asio::awaitable<std::optional<runner::api::RunResult>> run_monitor_test(
    ServiceShared& shared, wire::RunRef holder, const runner::run::RunInput& input,
    const runner::run::RunOptions& options, std::chrono::steady_clock::duration desktop_wait);

// A scheduled run, with the flag already taken by the tick; it clears the flag on every path.
boost::asio::awaitable<void> run_scheduled_monitor(std::shared_ptr<ServiceShared> shared,
                                                   std::shared_ptr<const runs::MonitorRun> run,
                                                   std::string name, std::shared_ptr<std::atomic<bool>> flag);

// Starts `run_scheduled_monitor` as a task of its own, which nobody awaits or cancels.
void spawn_scheduled_monitor(const boost::asio::any_io_executor& executor,
                             std::shared_ptr<ServiceShared> shared,
                             std::shared_ptr<const runs::MonitorRun> run, std::string name,
                             std::shared_ptr<std::atomic<bool>> flag);

// A run on request (the exploration op "run"): the answer {"run_id", "result", "message",
// "duration_ms"} or {"error": text}.
boost::asio::awaitable<json::Value> run_monitor_manually(client::AgentClient client, std::string token,
                                                         std::shared_ptr<ServiceShared> shared,
                                                         wire::ExploreRequest request);

}  // namespace tav::agent::service
