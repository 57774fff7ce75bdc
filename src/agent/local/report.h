// The report of a local run, as `test run` prints it on standard output.
//
//   checkout: passed in 1234 ms (Chromium 156.0.8078.73, timeout 120s, environment staging)
//     01 open the shop                          212 ms  passed
//     02 pay                                     35 ms  failed (line 14): no element matches "#pay"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/api/run_result.h"

namespace tav::agent::local {

struct ReportHeading {
  std::string test_name;
  std::string target_label;  // "Chromium 156.0…", or "desktop, <app>"
  std::uint64_t timeout_seconds = 0;
  std::optional<std::string> environment;
};

// The whole report, each line ending in a newline.
std::string format_report(const runner::api::RunResult& result, const ReportHeading& heading);

// The exit status of a local run with this outcome: 0 passed, 1 failed, 2 error.
int run_exit_status(runner::api::RunOutcome outcome);

}  // namespace tav::agent::local
