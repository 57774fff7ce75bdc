// The `usage-worker` process of one session: once a second it takes a sample, counts the seconds
// whose active tab's host matches an allowlisted domain, and every minute with a match writes one
// compact JSON line {"domains": {label: seconds}} to its standard output. It ends with success
// when a report can no longer be written (the runner has gone), with an error only at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/usage/matching.h"
#include "agent/usage/sampler.h"
#include "base/error.h"
#include "base/time/clock.h"
#include "core/duration.h"

namespace tav::agent::usage {

inline constexpr auto kReportPeriod = std::chrono::seconds(60);

using PeriodCounts = std::map<std::string, std::uint64_t>;

// Counts an `Address` sample whose host matches a rule; every other outcome counts nothing.
void count_sample(PeriodCounts& counts, const std::vector<DomainRule>& rules, const Sample& sample);

// The report line of a period, without its line feed: {"domains":{...}} in compact form.
std::string report_line(const PeriodCounts& counts);

// What the worker's loop stands on; the defaults are the system's.
struct WorkerEnvironment {
  // Makes the sampler (on the calling thread).
  std::function<Result<std::unique_ptr<UsageSampler>>(core::Duration idle, const time::Clock& clock)>
      make_sampler;
  // Waits one second.
  std::function<void()> sleep_second;
  // Writes one line and a line feed and flushes; false when that failed.
  std::function<bool(std::string_view line)> write_line;
  const time::Clock* clock = nullptr;
};

WorkerEnvironment system_worker_environment();

// Runs the worker until a report cannot be written. Fails at start-up with "no domains: nothing
// would be observed", "domain <entry quoted>: <glob error>" or the sampler's error.
Result<void> run_usage_worker(const std::vector<std::string>& domains, core::Duration idle_threshold,
                              const WorkerEnvironment& environment = system_worker_environment());

}  // namespace tav::agent::usage
