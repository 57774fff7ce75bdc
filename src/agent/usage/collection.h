// The shared state of one usage collection: the totals (`State`) and the status rendered from them
// (what the check-in and the metrics read), behind one mutex, and the refresh that renders the
// metrics text anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/usage/metrics.h"
#include "agent/usage/totals.h"
#include "agent/wire/checkin.h"

namespace tav::agent::usage {

struct UsageStatus {
  std::optional<std::uint64_t> last_collection;  // Unix seconds of the last successful collection
  std::optional<std::string> error;              // of the last collection; cleared by a success or a report
  std::uint32_t products = 0;                    // entries in the State's `apps`
  std::string text;                              // the metrics text
  std::vector<InstalledProduct> installed;       // from the last non-empty scan
};

// What the tasks of one collection share. Lives as long as the longest of them.
//
// Shared rather than one strand's: the collection folds on the blocking pool, the workers' reports
// arrive on the supervisor's task, the check-in reads on the agent strand and the metrics listener
// on its own. Each takes `mutex` for one update (a fold or a merge, the save that follows it and
// the render) or one copy, never across a wait; so the saved file and the rendered text always
// follow the totals in order.
struct UsageShared {
  explicit UsageShared(State loaded, std::filesystem::path file)
      : state(std::move(loaded)), usage_file(std::move(file)) {}

  std::mutex mutex;
  State state;         // under `mutex`
  UsageStatus status;  // under `mutex`
  const std::filesystem::path usage_file;
};

// How a collection run ended, for the refresh: its time on success, its error otherwise.
struct CollectionOutcome {
  std::optional<std::uint64_t> collected_at;
  std::optional<std::string> error;
};

// Under the mutex: takes a non-empty installed list, the collection time when there is one, the
// error (none clears it), the product count; renders the text with the source "srum" (up when
// there is no error).
void refresh_usage_status(UsageShared& shared, const std::vector<InstalledProduct>& installed,
                          const CollectionOutcome& outcome);

// The same after a change of the totals alone (a merged worker report, the start): the product
// count and the text follow the totals; the collection time, the error and the installed list stay.
// Only a collection run decides whether the database source is up, so a worker's report never
// hides a failing collection.
void refresh_usage_totals(UsageShared& shared);
// The same for a caller that holds the mutex already.
void refresh_usage_totals_held(UsageShared& shared);

// The check-in's copy of the status, taken under the mutex.
wire::UsageReport usage_status_snapshot(UsageShared& shared);

// The metrics text as last rendered.
std::string usage_metrics_text(UsageShared& shared);

}  // namespace tav::agent::usage
