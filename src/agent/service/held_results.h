// At the service's stop: the results that live in memory only (the monitors' outbox, and the case
// results that the spool could not write to the disk) would go with the process. They are posted
// within `kStopPostGrace`, and each one that is not is named in the log as lost.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/service/service_shared.h"
#include "base/time/clock.h"

namespace tav::agent::cases {
struct CasesState;
}  // namespace tav::agent::cases

namespace tav::agent::service {

// What the posts of the results held in memory may take at a stop: well within what the Windows
// service's stop leaves the runner service (5 s).
inline constexpr auto kStopPostGrace = std::chrono::seconds(3);

// Posts what `shared`'s outbox and the memory of `cases`' spool (none: no case side) hold, one
// result a post, within `kStopPostGrace` on `clock`; each result not stored is logged as lost with
// its run id, its case and attempt or its monitor, and why. Runs after the service's stop, with the
// stop's cancellation cleared; the tasks that post these results are to have been stopped first.
boost::asio::awaitable<void> post_held_results(client::AgentClient client, std::string token,
                                               std::shared_ptr<ServiceShared> shared,
                                               std::shared_ptr<cases::CasesState> cases,
                                               std::shared_ptr<const time::Clock> clock);

}  // namespace tav::agent::service
