// At the service's stop: the results that live in memory only (the monitors' outbox, and the case
// results that the spool could not write to the disk) would go with the process. The case results
// go to the disk if it takes them now; the rest are posted within `kStopPostGrace`, and each one
// that is not is named in the log as lost.
#pragma once

#include <chrono>
#include <cstddef>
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
// The posts that go on at once within the grace.
inline constexpr std::size_t kStopPostsAtOnce = 3;

// Writes to the spool's disk the case results that `cases`' spool (none: no case side) holds in
// memory, where the disk takes them; then posts what is left there and what `shared`'s outbox holds,
// one result a post and `kStopPostsAtOnce` posts at once, within `kStopPostGrace` on `clock`; each
// result not stored is logged as lost with its run id, its case and attempt or its monitor, and why.
// Runs after the service's stop, with the stop's cancellation cleared; the tasks that post these
// results are to have been stopped first.
boost::asio::awaitable<void> post_held_results(client::AgentClient client, std::string token,
                                               std::shared_ptr<ServiceShared> shared,
                                               std::shared_ptr<cases::CasesState> cases,
                                               std::shared_ptr<const time::Clock> clock);

}  // namespace tav::agent::service
