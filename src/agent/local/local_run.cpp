/*
 * Turns a loaded local test and the choices of the command line into the run engine's input and
 * options.
 */
#include "agent/local/local_run.h"

#include "agent/local/local_result.h"
#include "agent/runs/run_input.h"

namespace tav::agent::local {

Result<runner::run::RunInput> local_run_input(const LocalTest& local) {
  const runs::SecretGrant secrets{.values = local.secret_values,
                                  .unlisted = runs::SecretGrant::Unlisted::Withheld};
  return runs::describe_test(local.test, local.test.timeout, 0, secrets, std::nullopt,
                             runs::bounds_run_limits(local.bounds));
}

runner::run::RunOptions local_run_options(const std::optional<std::filesystem::path>& out,
                                          const std::optional<std::string>& step) {
  runner::run::RunOptions options;
  options.stop_after_step = step;
  // Without `out` no sink is set, and the capture, trace and download options keep their defaults.
  // With it, downloads and evidence share one root directory.
  if (out) {
    options.downloads_dir = *out / "downloads";
    options.capture_always = true;
    options.trace_always = true;
    options.evidence_sink = output_evidence_sink(*out);
  }
  return options;
}

}  // namespace tav::agent::local
