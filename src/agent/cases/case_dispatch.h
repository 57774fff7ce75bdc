// The case side's loops: the dispatch loop keeps asking the server for cases (the case poll),
// offers exactly the capacity that the runner can take, reports the cases it holds, claims what the
// server dispatches, stops what it cancels, and starts one case run per claimed case; beside it the
// upload loop posts the spooled results.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/cases_state.h"
#include "agent/client/agent_client.h"
#include "agent/wire/case_poll.h"
#include "base/async/task_set.h"
#include "base/error.h"
#include "base/time/clock.h"

namespace tav::agent::cases {

// The most case polls in flight at once.
inline constexpr std::size_t kMaxPollsInFlight = 16;
// The dispatch loop looks again at least this often.
inline constexpr auto kDispatchLookAgain = std::chrono::seconds(5);
inline constexpr auto kPollBackoffCapHolding = std::chrono::seconds(10);
inline constexpr auto kPollBackoffCapIdle = std::chrono::seconds(60);

// What one case poll yields.
struct PollOutcome {
  std::vector<wire::HeldCase> held;
  CapacityReservation reservation;
  bool primary = false;
  Result<wire::CasePoll, client::ClientError> result;
  // When the poll was sent.
  time::MonotonicInstant sent{};
};

// How many ids of the cases a poll answer brought and the runner could not claim its log line names.
inline constexpr std::size_t kLoggedUnclaimedCases = 5;

// One poll: the held list and the reserved capacity to the server, the answer back.
boost::asio::awaitable<PollOutcome> case_poll_task(std::vector<wire::HeldCase> held,
                                                   CapacityReservation reservation, bool primary,
                                                   std::shared_ptr<CasesState> state);

// Claims the dispatched cases (a case already held is replaced and its run stopped), stops the
// cancelled ones that `sent` listed, and starts a case run per claimed case in `case_tasks`. The
// cases it cannot claim are logged as one line: their count and the first `kLoggedUnclaimedCases`
// ids. Returns how many cases it claimed.
std::size_t apply_case_poll(const std::shared_ptr<CasesState>& state, const wire::CasePoll& answer,
                            const std::vector<wire::HeldCase>& sent, async::TaskSet& case_tasks);

// The wait after the n-th consecutive failed poll (`error` none: a poll that ended without an
// outcome): the server's Retry-After or the doubling back-off, never longer than 10 s while the
// runner holds a case, 60 s when it holds none, the back-off's sub-second part included.
std::chrono::milliseconds poll_failure_delay(const std::optional<client::ClientError>& error,
                                             std::uint32_t failures, bool holding, const time::Clock& clock);

// The dispatch loop; never returns.
boost::asio::awaitable<void> dispatch_cases(std::shared_ptr<CasesState> state);

// The dispatch loop and the upload loop side by side; never returns, dropping it drops both. Called
// on the agent strand, which owns `state`.
boost::asio::awaitable<void> run_cases(std::shared_ptr<CasesState> state);

}  // namespace tav::agent::cases
