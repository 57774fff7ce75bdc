/*
 * Turns a test definition into the input that a run executes, and builds error results for runs
 * that could not start. `describe_test` does the main work: it starts from the naming fields,
 * reads the browser or desktop section, grants the secrets and attaches the limits its caller
 * chose. `build_monitor_run` wraps it with a monitor's interval, fixed limits and minimum times.
 * Failures come back as a `Result`, and the first one ends the conversion.
 */
#include "agent/runs/run_input.h"

#include <algorithm>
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
  // One second is kept spare so that adding the milliseconds cannot overflow: the largest value
  // let through is 9,223,372,036,854,774 s, which gives 9,223,372,036,854,774,000 ms, and a
  // further 999 still fits in 64 signed bits.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  if (duration.seconds > kMaxSeconds) return milliseconds::max();
  // The nanoseconds are cut, not rounded: 1 s and 250,999,999 ns give 1250 ms.
  return milliseconds(static_cast<std::int64_t>(duration.seconds) * 1000 + duration.nanoseconds / 1'000'000);
}

std::chrono::milliseconds bound_milliseconds(std::uint64_t value) {
  // Far beyond any real bound, and far from the clocks' overflow.
  constexpr std::uint64_t kLongestBound = std::uint64_t{100} * 365 * 24 * 3600 * 1000;
  // The minimum is taken while the value is still unsigned; cast first, a huge bound could turn
  // negative. Anything above 3,153,600,000,000 ms becomes that value.
  return milliseconds(static_cast<std::int64_t>(std::min(value, kLongestBound)));
}

// Fills the input's secrets, each alias of `references` once: its value, else withheld, else the
// run is refused.
Result<void> grant_secrets(runner::run::RunInput& input, const std::map<std::string, std::string>& references,
                           const SecretGrant& grant) {
  // Cleared first, so that the two maps hold only aliases of `references`.
  input.secrets.clear();
  input.withheld_secrets.clear();
  for (const auto& [alias, reference] : references) {
    const std::string lookup(wire::secret_lookup_name(reference));
    // A delivered value wins over a withheld reason for the same lookup name. Two aliases with one
    // lookup name each get their own entry.
    if (const auto value = grant.values.find(lookup); value != grant.values.end()) {
      input.secrets.emplace(alias, value->second);
    } else if (const auto why = grant.withheld.find(lookup); why != grant.withheld.end()) {
      input.withheld_secrets.emplace(alias, why->second);
    } else if (grant.unlisted == SecretGrant::Unlisted::Withheld) {
      input.withheld_secrets.emplace(alias, grant.unlisted_reason);
    } else {
      // Stops at the first missing secret in alias order and leaves `input` partly filled, so a
      // caller must drop it on failure, as `describe_test` does.
      return make_error("secret {} was not delivered to this runner (its grant must select this host)",
                        lookup);
    }
  }
  return ok();
}

}  // namespace

// The download total equals four downloads of the largest size (4 × 8,388,608 = 33,554,432), so
// large files can reach it well before the limit of ten downloads.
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

// Only the three times are capped on the way; counts and sizes are copied as they came.
runner::run::RunLimits bounds_run_limits(const wire::CaseBounds& bounds) {
  runner::run::RunLimits limits;
  limits.timeout = bound_milliseconds(bounds.timeout_ms);
  limits.max_wait = bound_milliseconds(bounds.max_wait_ms);
  limits.cleanup = bound_milliseconds(bounds.cleanup_timeout_ms);
  limits.max_output = bounds.max_output;
  limits.max_evidence = bounds.max_evidence;
  limits.max_download_bytes = bounds.max_download_bytes;
  limits.max_download_total = bounds.max_download_total;
  limits.max_actions = bounds.max_actions;
  limits.cleanup_actions = bounds.cleanup_actions;
  limits.max_pages = bounds.max_pages;
  limits.max_downloads = bounds.max_downloads;
  return limits;
}

// Sets just the fields that `error_run_result` copies, so its return value is enough to report a
// test that could not be described. Script, target, secrets and limits stay at their defaults.
runner::run::RunInput naming_run_input(const spec::TavolinAgentTest& test, std::int64_t revision,
                                       std::optional<std::string> monitor) {
  runner::run::RunInput input;
  input.name = test.name;
  input.script_hash = test.script_hash;
  input.environment = test.environment;
  input.monitor = std::move(monitor);
  input.revision = revision;
  return input;
}

Result<runner::run::RunInput> describe_test(const spec::TavolinAgentTest& test, std::string_view timeout,
                                            std::int64_t revision, const SecretGrant& secrets,
                                            std::optional<std::string> monitor,
                                            const runner::run::RunLimits& limits) {
  // The text sets `input.timeout`, apart from `limits.timeout`; the two are not compared here.
  auto parsed = core::parse_duration(timeout);
  if (!parsed) return parsed.error();
  runner::run::RunInput input = naming_run_input(test, revision, std::move(monitor));
  // Equal answers mean that both sections are present or both are missing, and either case is
  // refused. Past this check, a test without `browser` surely has `desktop`, which the else branch
  // relies on.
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
  TAV_TRY(grant_secrets(input, test.secrets, secrets));
  input.timeout = to_milliseconds(parsed.value());
  input.script = test.script;
  input.params = test.params;
  input.files = test.files;
  input.evidence = test.evidence;
  input.limits = limits;
  return input;
}

// A browser test comes back as a plain copy, with `app` ignored.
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
  // An interval below one second, zero included, is raised: 200 ms becomes 1000 ms, while 5 s
  // stays 5000 ms.
  run.interval = std::max(to_milliseconds(interval.value()), milliseconds(1000));
  auto input = describe_test(monitor.test, monitor.timeout, revision, SecretGrant{.values = secrets},
                             monitor.name, monitor_run_limits());
  if (!input) return input.error();
  run.input = std::move(input).value();
  // The same minimum for the timeout is applied here and not in `describe_test`, whose other
  // callers get the parsed time unchanged. `limits.timeout` keeps its 60 seconds.
  run.input.timeout = std::max(run.input.timeout, milliseconds(1000));
  return run;
}

// Each call makes a new run id, so two calls for one input give two distinct results. The duration
// is zero and the start time is the moment of the call.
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
