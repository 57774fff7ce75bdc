// One claimed case, from its claim to its result in the spool: the run input with the case's
// secrets and bounds, the browser or the desktop, the start report, the run, the result completed
// with the case's identity, the spool, and the claim given up.
//
// Every case run that is not dropped ends with exactly one result in the spool, also when the case
// is invalid, cannot start or is cancelled before it starts (outcome "error", the reason as its
// message). A dropped run spools nothing; what it holds (the desktop, its claim) is given back.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/cases_state.h"
#include "agent/wire/case_poll.h"
#include "base/error.h"
#include "base/time/clock.h"
#include "runner/api/run_result.h"
#include "runner/calls/run_state.h"
#include "runner/run/cancel_token.h"

namespace tav::agent::cases {

inline constexpr auto kStartReportBackoffCap = std::chrono::seconds(30);
// How often a case that waits for the desktop looks again and refreshes its note.
inline constexpr auto kDesktopWaitRound = std::chrono::seconds(1);

// The run input of a case: its test described with the case's bounds, each secret of the test
// taken from the case's secrets, else withheld with the server's reason, else refused ("secret
// <name> was not delivered to this runner (its grant must select this host)").
Result<runner::run::RunInput> case_run_test(const wire::DispatchedCase& dispatched);

// An error result for a case that has no run input.
runner::api::RunResult case_error_result(const wire::DispatchedCase& dispatched, std::string message,
                                         const time::Clock& clock);

// The end of a desktop wait: the desktop held, or why not (none with `cancelled`).
struct DesktopWaitOutcome {
  std::optional<runs::DesktopHold> hold;
  std::optional<std::string> failure;
  bool cancelled = false;
};

// Waits for the desktop, at most the state's `desktop_wait`, noting why on the case while it waits.
boost::asio::awaitable<DesktopWaitOutcome> wait_for_desktop(std::shared_ptr<CasesState> state,
                                                            const wire::DispatchedCase& dispatched,
                                                            std::shared_ptr<runner::run::CancelToken> token);

// Tells the server that the case starts; true when it may run. Retried with back-off until the
// server answers or the token fires.
boost::asio::awaitable<bool> report_case_started(CasesState& state, const wire::DispatchedCase& dispatched,
                                                 std::shared_ptr<runner::run::CancelToken> token);

// Runs on the agent strand or a strand nested in it (the dispatch loop's case tasks): it reads and
// changes the state there, and the run itself goes on a strand of its own.
boost::asio::awaitable<void> run_case(wire::DispatchedCase dispatched, std::shared_ptr<CasesState> state,
                                      std::shared_ptr<runner::run::CancelToken> token);

}  // namespace tav::agent::cases
