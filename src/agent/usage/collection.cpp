#include "agent/usage/collection.h"

namespace tav::agent::usage {

namespace {

// Counts the products and renders the text; the caller holds the mutex.
void render_status(const State& state, UsageStatus& status) {
  status.products = static_cast<std::uint32_t>(state.apps.size());
  const std::vector<MetricsSource> sources = {
      MetricsSource{"srum", status.last_collection, !status.error.has_value()}};
  status.text = render_usage_metrics(state, status.installed, sources);
}

}  // namespace

void refresh_usage_status(UsageShared& shared, const std::vector<InstalledProduct>& installed,
                          const CollectionOutcome& outcome) {
  const std::lock_guard lock(shared.mutex);
  UsageStatus& status = shared.status;
  if (!installed.empty()) status.installed = installed;
  if (outcome.collected_at) status.last_collection = outcome.collected_at;
  status.error = outcome.error;
  render_status(shared.state, status);
}

void refresh_usage_totals(UsageShared& shared) {
  const std::lock_guard lock(shared.mutex);
  refresh_usage_totals_held(shared);
}

void refresh_usage_totals_held(UsageShared& shared) { render_status(shared.state, shared.status); }

wire::UsageReport usage_status_snapshot(UsageShared& shared) {
  const std::lock_guard lock(shared.mutex);
  wire::UsageReport report;
  if (shared.status.last_collection)
    report.last_collection = static_cast<std::int64_t>(*shared.status.last_collection);
  report.error = shared.status.error;
  report.products = shared.status.products;
  return report;
}

std::string usage_metrics_text(UsageShared& shared) {
  const std::lock_guard lock(shared.mutex);
  return shared.status.text;
}

}  // namespace tav::agent::usage
