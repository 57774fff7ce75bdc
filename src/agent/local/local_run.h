// What a local `test run` hands the run engine: the loaded test as the run takes it, and the
// options that the command line decides.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/local/local_test.h"
#include "base/error.h"
#include "runner/run/run_input.h"

namespace tav::agent::local {

// The run input of a loaded local test, described as a delivered test is (`runs::describe_test`)
// with the local bounds: each of the test's secret names is given the value of the Secret it names,
// or withheld when there is none. Fails with a message when a section does not read or the time-out
// does not parse.
Result<runner::run::RunInput> local_run_input(const LocalTest& local);

// The options of a local run: with `--out` the run keeps full evidence, writing each item into that
// directory as it is taken, records its trace and keeps its downloads in "downloads" inside it;
// `--step` names the step to stop after.
runner::run::RunOptions local_run_options(const std::optional<std::filesystem::path>& out,
                                          const std::optional<std::string>& step);

}  // namespace tav::agent::local
