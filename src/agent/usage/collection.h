// The shared state of one usage collection: the totals (`State`) behind their mutex, the status
// that the check-in and the metrics read behind its own, and the refresh that renders the metrics
// text anew. Only the refresh holds both mutexes, always taking the State's first.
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
struct UsageShared {
  explicit UsageShared(State loaded, std::filesystem::path file)
      : state(std::move(loaded)), usage_file(std::move(file)) {}

  std::mutex state_mutex;
  State state;  // guarded by `state_mutex`
  std::mutex status_mutex;
  UsageStatus status;  // guarded by `status_mutex`
  const std::filesystem::path usage_file;
};

// How a collection run ended, for the refresh: its time on success, its error otherwise.
struct CollectionOutcome {
  std::optional<std::uint64_t> collected_at;
  std::optional<std::string> error;
};

// Locks the State, then the status: takes a non-empty installed list, the collection time when
// there is one, the error (none clears it), the product count; renders the text with the source
// "srum" (up when there is no error). Unlocks in reverse.
void refresh_usage_status(UsageShared& shared, const std::vector<InstalledProduct>& installed,
                          const CollectionOutcome& outcome);

// The same after a change of the totals alone (a merged worker report, the start): the product
// count and the text follow the totals; the collection time, the error and the installed list stay.
// Only a collection run decides whether the database source is up, so a worker's report never
// hides a failing collection.
void refresh_usage_totals(UsageShared& shared);

// The check-in's copy of the status, taken under its lock.
UsageReport usage_status_snapshot(UsageShared& shared);

// The metrics text as last rendered.
std::string usage_metrics_text(UsageShared& shared);

// The desktop status's message when it carries none.
std::string desktop_status_unavailable();

}  // namespace tav::agent::usage
