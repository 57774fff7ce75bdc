/*
 * Compares the whole text of format_report, spaces included, and the exit status for failed and
 * broken runs. A report is a summary line, one row for each step, then the message and the output
 * if there are any. Because the comparisons are exact, any change of layout has to be made here
 * too.
 */
#include "agent/local/report.h"

#include <gtest/gtest.h>

namespace tav::agent::local {
namespace {

TEST(LocalReport, SummaryStepsMessageAndOutput) {
  runner::api::RunResult result;
  result.duration_ms = 1234;
  result.result = runner::api::RunOutcome::Failed;
  result.steps.resize(10);
  // The ö takes two bytes in UTF-8 but one column, so this row tells padding by column from
  // padding by byte. No step in this test sets a number, so the rows are numbered by position, 01
  // to 10.
  result.steps[0] = runner::api::Step{.name = "öffne den Laden", .duration_ms = 212, .line = 3};
  // A name wider than its column is printed in full and pushes the duration to the right.
  result.steps[1] = runner::api::Step{.name = "a step whose name is longer than thirty-two characters",
                                      .duration_ms = 35,
                                      .result = runner::api::StepOutcome::Failed,
                                      .error = std::string("no element matches \"#pay\""),
                                      .line = 14};
  for (std::size_t i = 2; i < 10; ++i) {
    // No line is set for these steps, so their rows end without the "(line n)" part.
    result.steps[i] = runner::api::Step{.name = "s", .result = runner::api::StepOutcome::NotRun};
  }
  result.message = "pay: no element matches \"#pay\"";
  // The indent of the first line has to survive, while the blank lines at the end, including the
  // one with a space and a tab, are reduced to a single line break.
  result.output = "  indented\nlast\n\n \t\n";
  const std::string report = format_report(result, {.test_name = "checkout",
                                                    .target_label = "Chromium 156.0",
                                                    .timeout_seconds = 120,
                                                    .environment = "staging"});
  EXPECT_EQ(
      report,
      "checkout: failed in 1234 ms (Chromium 156.0, timeout 120s, environment staging)\n"
      "  01 öffne den Laden                      212 ms  passed (line 3)\n"
      "  02 a step whose name is longer than thirty-two characters      35 ms  failed (line 14): no element "
      "matches \"#pay\"\n"
      "  03 s                                      0 ms  not run\n"
      "  04 s                                      0 ms  not run\n"
      "  05 s                                      0 ms  not run\n"
      "  06 s                                      0 ms  not run\n"
      "  07 s                                      0 ms  not run\n"
      "  08 s                                      0 ms  not run\n"
      "  09 s                                      0 ms  not run\n"
      "  10 s                                      0 ms  not run\n"
      "pay: no element matches \"#pay\"\n"
      "--- output\n"
      "  indented\nlast\n");
  EXPECT_EQ(run_exit_status(result.result), 1);
}

// Past the run's budget of steps, the kept steps had been numbered as they were kept: the step that
// failed at the 1,991st step read "11 row 1990".
TEST(LocalReport, NumbersEachStepAsItRan) {
  runner::api::RunResult result;
  result.result = runner::api::RunOutcome::Failed;
  // The numbers differ from the positions: by position the failed step would read 03, not 1991.
  // Two digits are a minimum width, so longer numbers shift their row. The failed step has no
  // error text, so no colon follows its outcome.
  result.steps = {
      runner::api::Step{.name = "row 0", .number = 1}, runner::api::Step{.name = "row 1", .number = 2},
      runner::api::Step{.name = "row 1990", .result = runner::api::StepOutcome::Failed, .number = 1991},
      runner::api::Step{.name = "cleanup", .number = 1992}};
  const std::string report =
      format_report(result, {.test_name = "t", .target_label = "x", .timeout_seconds = 1});
  EXPECT_EQ(report,
            "t: failed in 0 ms (x, timeout 1s)\n"
            "  01 row 0                                  0 ms  passed\n"
            "  02 row 1                                  0 ms  passed\n"
            "  1991 row 1990                               0 ms  failed\n"
            "  1992 cleanup                                0 ms  passed\n");
}

// An outcome that is not set counts as passed. Without an environment, steps, message or output
// the report is the summary line alone, with no "--- output" heading.
TEST(LocalReport, NoEnvironmentNoOutput) {
  runner::api::RunResult result;
  result.duration_ms = 5;
  const std::string report =
      format_report(result, {.test_name = "t", .target_label = "desktop, notepad", .timeout_seconds = 1});
  EXPECT_EQ(report, "t: passed in 5 ms (desktop, notepad, timeout 1s)\n");
  // An error exits with 2, which lets a caller tell it from a failed test, which exits with 1.
  EXPECT_EQ(run_exit_status(runner::api::RunOutcome::Error), 2);
}

}  // namespace
}  // namespace tav::agent::local
