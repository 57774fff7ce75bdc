// A local run's output directory: every evidence item as a file named by its part (folders on the
// way created), then `result.json` in the pretty form with one final line feed. Earlier files of the
// same names are replaced, others left; the first I/O failure stops the writing and is returned.
//
// The run writes its items there as it takes them (`output_evidence_sink`), so that a run of many
// steps does not hold every step's screenshot and snapshot until it ends; `write_local_result`
// then writes the items that the run still holds and the result.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "runner/api/run_result.h"
#include "runner/run/run_input.h"

namespace tav::agent::local {

// Writes each item it is given into `directory` as `write_local_result` would. After its first
// failure it writes nothing more: the run keeps those items, and `write_local_result` meets the
// failure again and returns it.
std::shared_ptr<runner::run::EvidenceSink> output_evidence_sink(std::filesystem::path directory);

// Writes the items that are not `written` yet, then `result.json`.
Result<void> write_local_result(const std::filesystem::path& directory, const runner::api::RunResult& result);

}  // namespace tav::agent::local
