// The upload of spooled case results: one result at a time, smallest run id first, read from the
// spool only while it is posted; the server's receipt settles it (removed), strips its evidence
// (posted again without) or drops it. Failed posts never lose a result.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/cases/cases_state.h"
#include "agent/wire/results.h"

namespace tav::agent::cases {

inline constexpr auto kCaseUploadIdleWait = std::chrono::seconds(5);
inline constexpr auto kCaseUploadBackoffCap = std::chrono::seconds(60);

// The upload loop; never returns.
boost::asio::awaitable<void> upload_case_results(std::shared_ptr<CasesState> state);

}  // namespace tav::agent::cases
