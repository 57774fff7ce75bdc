// The entry of an exploration session's trial run: an ordinary run through `run_test` whose result
// is then shaped for the trial's answer: the test's secrets masked, the evidence trimmed to the
// newest screenshot, every snapshot, log and trace, and the newest frames up to 3 MiB, and every
// reference to an evidence entry (the steps', the traces' frame links) renumbered to the trimmed
// list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runner/api/evidence_text.h"
#include "runner/api/run_result.h"
#include "runner/run/run_input.h"
#include "runner/run/run_test.h"

namespace tav::runner::live {
class LiveBoard;
}  // namespace tav::runner::live

namespace tav::runner::run {

// The most frame bytes a trial's answer carries.
inline constexpr std::uint64_t kTrialFrameBytes = 3ull << 20;

// Runs `test` with a trial's options (the live board given, console and network kept from the
// start whatever the test's evidence setting, no cancellation token), then shapes the result with
// `trim_trial_result`.
boost::asio::awaitable<api::RunResult> run_trial(RunEngine engine, const RunInput& test,
                                                 std::shared_ptr<live::LiveBoard> live);

// The post-processing of a trial's result (see the file comment); `mask` is the test's secrets'.
void trim_trial_result(api::RunResult& result, const api::SecretMask& mask);

}  // namespace tav::runner::run
