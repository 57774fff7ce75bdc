#include "agent/local/local_run.h"

#include <chrono>
#include <utility>

#include "base/json/record.h"
#include "core/duration.h"

namespace tav::agent::local {

runner::run::RunLimits run_limits_from_bounds(const wire::CaseBounds& bounds) {
  using std::chrono::milliseconds;
  runner::run::RunLimits limits;
  limits.timeout = milliseconds(bounds.timeout_ms);
  limits.max_wait = milliseconds(bounds.max_wait_ms);
  limits.cleanup = milliseconds(bounds.cleanup_timeout_ms);
  limits.max_output = bounds.max_output;
  limits.max_evidence = bounds.max_evidence;
  limits.max_pages = bounds.max_pages;
  limits.max_downloads = bounds.max_downloads;
  limits.max_download_bytes = bounds.max_download_bytes;
  limits.max_download_total = bounds.max_download_total;
  limits.max_actions = bounds.max_actions;
  limits.cleanup_actions = bounds.cleanup_actions;
  return limits;
}

Result<runner::run::RunInput> local_run_input(const LocalTest& local) {
  const spec::TavolinAgentTest& test = local.test;
  runner::run::RunInput input;
  input.name = test.name;
  if (test.browser) {
    auto browser = json::read_value<spec::Browser>(*test.browser);
    if (!browser) return make_error("the test's browser section: {}", browser.error().text());
    input.browser = std::move(browser).value();
  }
  if (test.desktop) {
    auto desktop = json::read_value<spec::Desktop>(*test.desktop);
    if (!desktop) return make_error("the test's desktop section: {}", desktop.error().text());
    input.desktop = std::move(desktop).value();
  }
  TAV_TRY(const core::Duration timeout, core::parse_duration(test.timeout));
  const auto whole = std::chrono::seconds(timeout.seconds) + std::chrono::nanoseconds(timeout.nanoseconds);
  input.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(whole);
  input.script = test.script;
  input.script_hash = test.script_hash;
  input.params = test.params;
  input.environment = test.environment;
  input.limits = run_limits_from_bounds(local.bounds);
  for (const auto& [name, secret] : test.secrets) {
    const auto value = local.secret_values.find(secret);
    if (value != local.secret_values.end()) {
      input.secrets.emplace(name, value->second);
    } else {
      input.withheld_secrets.emplace(name, std::nullopt);
    }
  }
  input.evidence = test.evidence;
  input.files = test.files;
  return input;
}

runner::run::RunOptions local_run_options(const std::optional<std::filesystem::path>& out,
                                          const std::optional<std::string>& step) {
  runner::run::RunOptions options;
  options.stop_after_step = step;
  if (out) {
    options.downloads_dir = *out / "downloads";
    options.capture_always = true;
    options.trace_always = true;
  }
  return options;
}

}  // namespace tav::agent::local
