// The bracket around every desktop run, whatever started it: after the caller has held the desktop
// and has the worker, the test's app is admitted, the desktop is prepared by a cleanup that must
// come out clean, the test runs, the desktop is cleaned after it, and what both cleanups did is
// appended to the result's output. A refusal before the run becomes an error result
// "desktop: <refusal>".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "agent/runs/engines.h"
#include "agent/runs/run_input.h"
#include "base/time/clock.h"
#include "runner/api/run_result.h"
#include "runner/run/run_test.h"

namespace tav::agent {

// Appends `line` and a line feed to `text`, first ending a text that does not end with one.
void push_note_line(std::optional<std::string>& text, std::string_view line);

// Starts the test on the worker; called only after a successful preparation.
using DesktopTestRun = std::function<boost::asio::awaitable<runner::api::RunResult>(
    runner::run::DesktopEngine worker, runner::run::RunInput input)>;

// Why a desktop run stopped before its preparation: the worker did not start, or the test's app
// was not admitted; `text` is the engines' own.
struct DesktopRefusal {
  enum class Step { Worker, Admission };
  Step step = Step::Worker;
  std::string text;
};

// The whole road of one desktop run on `engines` for a caller that holds the desktop: the worker,
// the admission of `input`'s app (the run then starts that app), the bracket. A failed preparation
// is an error result of the admitted input; the two refusals before it are the caller's to answer.
boost::asio::awaitable<std::variant<runner::api::RunResult, DesktopRefusal>> run_in_desktop_bracket(
    Engines& engines, const runner::run::RunInput& input, DesktopTestRun run, const time::Clock& clock);

// As above, with each refusal an error result "desktop: <text>". Never fails.
boost::asio::awaitable<runner::api::RunResult> run_with_desktop_bracket(Engines& engines,
                                                                        const runner::run::RunInput& input,
                                                                        DesktopTestRun run,
                                                                        const time::Clock& clock);

}  // namespace tav::agent
