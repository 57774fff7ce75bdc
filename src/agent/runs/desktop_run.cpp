#include "agent/runs/desktop_run.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tav::agent {

namespace asio = boost::asio;

void push_note_line(std::optional<std::string>& text, std::string_view line) {
  if (!text) text.emplace();
  if (!text->empty() && text->back() != '\n') text->push_back('\n');
  text->append(line);
  text->push_back('\n');
}

asio::awaitable<std::variant<runner::api::RunResult, DesktopRefusal>> run_in_desktop_bracket(
    Engines& engines, const runner::run::RunInput& input, DesktopTestRun run, const time::Clock& clock) {
  auto worker = co_await engines.ensure_desktop_worker();
  if (!worker) co_return DesktopRefusal{DesktopRefusal::Step::Worker, worker.error().text()};
  const std::string app_text = input.desktop ? input.desktop->app : std::string();
  auto app = co_await engines.admit_desktop_test(worker.value(), app_text);
  if (!app) co_return DesktopRefusal{DesktopRefusal::Step::Admission, app.error().text()};
  runner::run::RunInput resolved = resolve_run_test(input, app.value());
  auto before = co_await engines.prepare_desktop_for_run();
  if (!before) co_return error_run_result(resolved, fmt::format("desktop: {}", before.error().text()), clock);
  runner::api::RunResult result = co_await run(worker.value(), std::move(resolved));
  const std::vector<std::string> after = co_await engines.finish_desktop_run();
  if (!before.value().empty()) {
    push_note_line(result.output,
                   fmt::format("desktop cleanup before the run: {}", fmt::join(before.value(), "; ")));
  }
  if (!after.empty())
    push_note_line(result.output, fmt::format("desktop cleanup after the run: {}", fmt::join(after, "; ")));
  co_return result;
}

asio::awaitable<runner::api::RunResult> run_with_desktop_bracket(Engines& engines,
                                                                 const runner::run::RunInput& input,
                                                                 DesktopTestRun run,
                                                                 const time::Clock& clock) {
  auto outcome = co_await run_in_desktop_bracket(engines, input, std::move(run), clock);
  if (auto* refusal = std::get_if<DesktopRefusal>(&outcome)) {
    co_return error_run_result(input, fmt::format("desktop: {}", refusal->text), clock);
  }
  co_return std::move(std::get<runner::api::RunResult>(outcome));
}

}  // namespace tav::agent
