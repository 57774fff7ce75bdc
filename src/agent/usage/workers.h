// The usage workers: one `usage-worker` process in every interactive, unlocked session, started
// and ended by a supervisor pass every 30 seconds, each with a reader that merges its report lines
// into the web totals.
//
// A report is trusted only as far as a worker can know: a label must be one of the configured
// allowlist's labels, and its count at most one per second of a report's minute; anything else in
// a report is skipped, so a confused or hostile worker cannot swell or poison the totals.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/usage/collection.h"
#include "agent/wire/runner_config.h"
#include "base/async/line_stream.h"
#include "platform/session_list.h"
#include "platform/session_spawner.h"

namespace tav::agent::usage {

inline constexpr auto kSupervisorPass = std::chrono::seconds(30);
// The most seconds one label can have in one report: one sample a second for a minute.
inline constexpr double kMaxReportSeconds = 60;
// The desktop a worker runs on.
inline constexpr std::string_view kWorkerDesktop = "winsta0\\default";

// The idle threshold in whole seconds: `idle_threshold` parsed, 60 when it does not parse.
std::uint64_t idle_threshold_seconds(const wire::UsageWeb& web);

// "usage-worker", "--idle-after", the seconds, "--domains", the domains joined with ",".
std::vector<std::string> worker_arguments(const wire::UsageWeb& web);

// The labels that reports may name: those of the allowlist entries.
std::set<std::string> allowed_labels(const wire::UsageWeb& web);

// Merges one report line (without its line end) into the web totals and saves them; a line that is
// not JSON or has no `domains` object is ignored. Then renders the metrics anew; the error of a
// failed collection stays until a collection succeeds.
void merge_worker_report(UsageShared& shared, const std::set<std::string>& labels, std::string_view line);

// Reads one worker's lines until its output ends or fails (a line that is not UTF-8 fails it).
boost::asio::awaitable<void> read_worker_reports(async::LineReader output,
                                                 std::shared_ptr<UsageShared> shared,
                                                 std::shared_ptr<const std::set<std::string>> labels);

struct WorkerSupervision {
  wire::UsageWeb web;
  std::shared_ptr<UsageShared> shared;
  std::shared_ptr<platform::SessionList> sessions;
  std::shared_ptr<platform::SessionSpawner> spawner;
  std::string program;  // the running executable; empty: no worker is started
};

// Passes until cancelled; cancelling it ends every worker it started.
boost::asio::awaitable<void> supervise_usage_workers(WorkerSupervision supervision);

// Whether a session gets a worker: active or connected, and not locked.
bool is_eligible_session(const platform::SignedInSession& session);

}  // namespace tav::agent::usage
