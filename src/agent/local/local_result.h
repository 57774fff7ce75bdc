// A local run's output directory: every evidence item as a file named by its part (folders on the
// way created), then `result.json` in the pretty form with one final line feed. Earlier files of the
// same names are replaced, others left; the first I/O failure stops the writing and is returned.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "runner/api/run_result.h"

namespace tav::agent::local {

Result<void> write_local_result(const std::filesystem::path& directory, const runner::api::RunResult& result);

}  // namespace tav::agent::local
