#include "agent/runs/run_input.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "agent/wire/case_poll.h"
#include "base/json/record.h"
#include "base/uuid.h"
#include "core/duration.h"
#include "spec/objects/browser_section.h"

namespace tav::agent::runs {

namespace {

using std::chrono::milliseconds;

// A parsed duration in whole milliseconds, saturating.
milliseconds to_milliseconds(const core::Duration& duration) {
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  if (duration.seconds > kMaxSeconds) return milliseconds::max();
  return milliseconds(static_cast<std::int64_t>(duration.seconds) * 1000 + duration.nanoseconds / 1'000'000);
}

}  // namespace

runner::run::RunLimits monitor_run_limits() {
  runner::run::RunLimits limits;
  limits.timeout = std::chrono::seconds(60);
  limits.max_actions = 512;
  limits.max_wait = std::chrono::seconds(10);
  limits.max_output = 65'536;
  limits.max_evidence = 2'097'152;
  limits.cleanup = std::chrono::seconds(10);
  limits.cleanup_actions = 128;
  limits.max_pages = 4;
  limits.max_downloads = 10;
  limits.max_download_bytes = 8'388'608;
  limits.max_download_total = 33'554'432;
  return limits;
}

Result<runner::run::RunInput> describe_test(const spec::TavolinAgentTest& test, std::string_view timeout,
                                            std::int64_t revision,
                                            const std::optional<std::map<std::string, std::string>>& secrets,
                                            std::optional<std::string> name,
                                            const runner::run::RunLimits& limits) {
  auto parsed = core::parse_duration(timeout);
  if (!parsed) return parsed.error();
  runner::run::RunInput input;
  if (test.browser.has_value() == test.desktop.has_value())
    return make_error("a test has either browser or desktop");
  if (test.browser) {
    auto browser = json::read_value<spec::Browser>(*test.browser);
    if (!browser) return make_error("browser: {}", browser.error().text());
    input.browser = std::move(browser).value();
  } else {
    auto desktop = json::read_value<spec::Desktop>(*test.desktop);
    if (!desktop) return make_error("desktop: {}", desktop.error().text());
    input.desktop = std::move(desktop).value();
  }
  if (secrets) {
    for (const auto& [alias, reference] : test.secrets) {
      const std::string lookup(wire::secret_lookup_name(reference));
      const auto found = secrets->find(lookup);
      if (found == secrets->end()) {
        return make_error("secret {} was not delivered to this runner (its grant must select this host)",
                          lookup);
      }
      input.secrets.emplace(alias, found->second);
    }
  } else {
    for (const auto& [alias, reference] : test.secrets) input.withheld_secrets.emplace(alias, std::nullopt);
  }
  input.timeout = to_milliseconds(parsed.value());
  input.name = test.name;
  input.script = test.script;
  input.script_hash = test.script_hash;
  input.environment = test.environment;
  input.params = test.params;
  input.files = test.files;
  input.evidence = test.evidence;
  input.monitor = std::move(name);
  input.revision = revision;
  input.limits = limits;
  return input;
}

runner::run::RunInput resolve_run_test(const runner::run::RunInput& input, std::string_view app) {
  runner::run::RunInput copy = input;
  if (copy.desktop) copy.desktop->app = std::string(app);
  return copy;
}

Result<MonitorRun> build_monitor_run(const wire::TavolinAgentMonitor& monitor, std::int64_t revision,
                                     const std::map<std::string, std::string>& secrets) {
  auto interval = core::parse_duration(monitor.interval);
  if (!interval) return interval.error();
  MonitorRun run;
  run.interval = std::max(to_milliseconds(interval.value()), milliseconds(1000));
  auto input =
      describe_test(monitor.test, monitor.timeout, revision, secrets, monitor.name, monitor_run_limits());
  if (!input) return input.error();
  run.input = std::move(input).value();
  run.input.timeout = std::max(run.input.timeout, milliseconds(1000));
  return run;
}

runner::api::RunResult error_run_result(const runner::run::RunInput& input, std::string message,
                                        const time::Clock& clock) {
  runner::api::RunResult result;
  result.run_id = Uuid::new_v7();
  result.test = input.name;
  result.monitor = input.monitor;
  result.revision = input.revision;
  result.script_hash = input.script_hash;
  result.environment = input.environment;
  result.started_at = clock.now();
  result.duration_ms = 0;
  result.result = runner::api::RunOutcome::Error;
  result.message = std::move(message);
  return result;
}

}  // namespace tav::agent::runs
