// The runner's input for one run, built from a test as the server delivers it: the browser or
// desktop section typed, the time-out parsed, the secrets resolved against what the runner holds
// (or all withheld), and the run's limits attached. Monitors build theirs once per applied
// configuration (`build_monitor_run`) and copy it for every run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/wire/runner_config.h"
#include "base/error.h"
#include "base/time/clock.h"
#include "runner/api/run_result.h"
#include "runner/run/run_input.h"
#include "spec/objects/compiled_test.h"

namespace tav::agent::runs {

// A monitor's run input and its interval (at least 1 s).
struct MonitorRun {
  runner::run::RunInput input;
  std::chrono::milliseconds interval{1000};
};

// The limits of runs that the server gives no bounds for: monitor runs and trial runs.
runner::run::RunLimits monitor_run_limits();

// Builds a run input from `test`. With `secrets`, every secret of the test must be among them
// ("secret <name> was not delivered to this runner (its grant must select this host)"); without,
// every alias is withheld. Fails with the first of: the time-out's parse error, "a test has either
// browser or desktop", "browser: <reason>", "desktop: <reason>", the secret's text.
Result<runner::run::RunInput> describe_test(const spec::TavolinAgentTest& test, std::string_view timeout,
                                            std::int64_t revision,
                                            const std::optional<std::map<std::string, std::string>>& secrets,
                                            std::optional<std::string> name,
                                            const runner::run::RunLimits& limits);

// A copy of `input` whose desktop section, if any, starts `app`.
runner::run::RunInput resolve_run_test(const runner::run::RunInput& input, std::string_view app);

// The monitor's interval (raised to 1 s) and run input, its time-out at least 1 s. Fails with the
// interval's or the input's error text.
Result<MonitorRun> build_monitor_run(const wire::TavolinAgentMonitor& monitor, std::int64_t revision,
                                     const std::map<std::string, std::string>& secrets);

// An error result of `input`: a new time-ordered run id, started now, no steps or evidence.
runner::api::RunResult error_run_result(const runner::run::RunInput& input, std::string message,
                                        const time::Clock& clock);

}  // namespace tav::agent::runs
