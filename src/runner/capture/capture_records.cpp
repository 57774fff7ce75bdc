/*
 * Measures records for the logs' byte bounds and finds the step that a time offset belongs to.
 */
#include "runner/capture/capture_records.h"

namespace tav::runner::capture {

std::size_t record_json_size(const ConsoleRecord& record) { return json::write_compact(record).size() + 1; }

std::size_t record_json_size(const NetworkRecord& record) { return json::write_compact(record).size() + 1; }

std::size_t record_json_size(const ActionRecord& record) { return json::write_compact(record).size() + 1; }

std::uint64_t step_at_offset(const std::vector<api::Step>& steps, std::uint64_t offset_ms) {
  std::uint64_t step = 0;
  for (std::size_t position = 0; position < steps.size(); ++position) {
    if (steps[position].result == api::StepOutcome::NotRun) continue;
    // Later matches overwrite earlier ones. With steps at 0, 100 (not run) and 250, offset 120
    // gives 0 and offset 300 gives 2.
    if (steps[position].offset_ms <= offset_ms) step = position;
  }
  return step;
}

}  // namespace tav::runner::capture
