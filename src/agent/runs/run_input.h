// The runner's input for one run, built from a test as the server delivers it (or as a local `test
// run` compiles it): the browser or desktop section typed, the time-out parsed, the secrets resolved
// against what the runner holds, and the run's limits attached. Monitors build theirs once per
// applied configuration (`build_monitor_run`) and copy it for every run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/wire/case_poll.h"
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

// A case's bounds as the limits of its run (a local run takes a case's bounds too). A time too
// large for the clocks is taken as a century.
runner::run::RunLimits bounds_run_limits(const wire::CaseBounds& bounds);

// What a run's secrets are resolved against, by secret name (a reference up to its last "@v",
// `wire::secret_lookup_name`): the values the runner received, and the server's reasons for those
// it withheld.
struct SecretGrant {
  // What becomes of a secret that is in neither table.
  enum class Unlisted {
    Refused,   // the run is not prepared: the grant was to select this runner
    Withheld,  // the secret is withheld with `unlisted_reason`
  };
  std::map<std::string, std::string> values;  // never logged
  std::map<std::string, std::string> withheld;
  Unlisted unlisted = Unlisted::Refused;
  std::optional<std::string> unlisted_reason;
};

// Builds a run input from `test`: each secret alias of the test takes its value from `secrets`, or
// is withheld with the server's reason. Fails with the first of: the time-out's parse error, "a
// test has either browser or desktop", "browser: <reason>", "desktop: <reason>", "secret <name> was
// not delivered to this runner (its grant must select this host)".
Result<runner::run::RunInput> describe_test(const spec::TavolinAgentTest& test, std::string_view timeout,
                                            std::int64_t revision, const SecretGrant& secrets,
                                            std::optional<std::string> monitor,
                                            const runner::run::RunLimits& limits);

// The run input that only names `test` (name, monitor, revision, script hash, environment): what the
// error result of a test that cannot be described is made from.
runner::run::RunInput naming_run_input(const spec::TavolinAgentTest& test, std::int64_t revision,
                                       std::optional<std::string> monitor);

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
