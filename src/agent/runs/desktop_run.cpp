/*
 * Takes a desktop run through the engines in a fixed order, each step awaited before the next, and
 * hands back an early stop as a value. A failure before the preparation becomes a
 * `DesktopRefusal`, while a failed preparation is already a finished error result.
 * `desktop_run_result` therefore has only the refusal left to convert.
 */
#include "agent/runs/desktop_run.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tav::agent::runs {

namespace asio = boost::asio;

asio::awaitable<DesktopRunOutcome> run_with_desktop_bracket(Engines& engines,
                                                            const runner::run::RunInput& input,
                                                            DesktopTestRun run, const time::Clock& clock) {
  auto worker = co_await engines.ensure_desktop_worker();
  if (!worker) co_return DesktopRefusal{DesktopRefusal::Step::Worker, worker.error().text()};
  const std::string app_text = input.desktop ? input.desktop->app : std::string();
  auto app = co_await engines.admit_desktop_test(worker.value(), app_text);
  if (!app) co_return DesktopRefusal{DesktopRefusal::Step::Admission, app.error().text()};
  // The caller's `input` stays as it was; the copy carries the admitted app, and `run` receives
  // that copy.
  runner::run::RunInput resolved = resolve_run_test(input, app.value());
  auto before = co_await engines.prepare_desktop_for_run();
  // Neither `run` nor the cleanup after it happens once the preparation has failed.
  if (!before) co_return error_run_result(resolved, fmt::format("desktop: {}", before.error().text()), clock);
  runner::api::RunResult result = co_await run(worker.value(), std::move(resolved));
  const std::vector<std::string> after = co_await engines.finish_desktop_run();
  if (!before.value().empty()) {
    runner::api::push_note_line(
        result.output, fmt::format("desktop cleanup before the run: {}", fmt::join(before.value(), "; ")));
  }
  // Added second, so that the notes stand in the order of the two cleanups; an empty list adds no
  // line.
  if (!after.empty()) {
    runner::api::push_note_line(result.output,
                                fmt::format("desktop cleanup after the run: {}", fmt::join(after, "; ")));
  }
  co_return result;
}

runner::api::RunResult desktop_run_result(const runner::run::RunInput& input, DesktopRunOutcome outcome,
                                          const time::Clock& clock) {
  if (auto* refusal = std::get_if<DesktopRefusal>(&outcome)) {
    return error_run_result(input, fmt::format("desktop: {}", refusal->text), clock);
  }
  return std::move(std::get<runner::api::RunResult>(outcome));
}

}  // namespace tav::agent::runs
