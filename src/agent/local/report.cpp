#include "agent/local/report.h"

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::agent::local {
namespace {

// Step names are padded by characters, so that names with accents keep the columns.
constexpr std::size_t kStepNameColumn = 32;

// The report writes a step that did not run in words, where results write `not_run`.
std::string_view step_outcome_text(runner::api::StepOutcome outcome) {
  if (outcome == runner::api::StepOutcome::NotRun) return "not run";
  return json::Enum<runner::api::StepOutcome>::names.at(static_cast<std::size_t>(outcome));
}

}  // namespace

int run_exit_status(runner::api::RunOutcome outcome) {
  switch (outcome) {
    case runner::api::RunOutcome::Passed:
      return 0;
    case runner::api::RunOutcome::Failed:
      return 1;
    case runner::api::RunOutcome::Error:
      return 2;
  }
  return 2;
}

std::string format_report(const runner::api::RunResult& result, const ReportHeading& heading) {
  std::string report = fmt::format(
      "{}: {} in {} ms ({}, timeout {}s{})\n", heading.test_name, runner::api::outcome_text(result.result),
      result.duration_ms, heading.target_label, heading.timeout_seconds,
      heading.environment ? ", environment " + *heading.environment : std::string());
  // Each step is numbered as it ran: past the run's budget of steps, the kept ones skip those that
  // were not kept. A step without its number follows the one before it.
  std::uint64_t number = 0;
  for (const runner::api::Step& step : result.steps) {
    number = step.number > 0 ? step.number : number + 1;
    std::string name = step.name;
    const std::size_t chars = text::count_chars(name);
    if (chars < kStepNameColumn) name.append(kStepNameColumn - chars, ' ');
    report += fmt::format("  {:02} {} {:>7} ms  {}", number, name, step.duration_ms,
                          step_outcome_text(step.result));
    if (step.line) report += fmt::format(" (line {})", *step.line);
    if (step.error) report += ": " + *step.error;
    report += '\n';
  }
  if (result.message) report += *result.message + "\n";
  if (result.output) {
    // Only the end is trimmed: leading white space may be the output's own indentation.
    const std::string_view output = *result.output;
    const std::string_view trimmed = text::trim_white_space(output);
    const std::size_t end =
        trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - output.data()) + trimmed.size();
    report += "--- output\n";
    report += std::string(output.substr(0, end)) + "\n";
  }
  return report;
}

}  // namespace tav::agent::local
