#include "runner/surface/desktop_notes.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/text/quote.h"

namespace tav::runner::surface {
namespace {

// When the interruption came, by the step that had begun then (steps that did not run pass over).
// The step's name is quoted, so that a name holding a line feed cannot break the note's line.
std::string interruption_when(const api::RunResult& result, std::int64_t at_ms) {
  const std::int64_t started_ms =
      std::chrono::floor<std::chrono::milliseconds>(result.started_at).time_since_epoch().count();
  // Before the run began no step can hold it (the worker's clock may differ from ours).
  if (at_ms < started_ms) return "during the run";
  // Unsigned, so that no pair of instants the worker sends can overflow.
  const std::uint64_t offset = static_cast<std::uint64_t>(at_ms) - static_cast<std::uint64_t>(started_ms);
  for (auto step = result.steps.rbegin(); step != result.steps.rend(); ++step) {
    if (step->result == api::StepOutcome::NotRun) continue;
    if (step->offset_ms <= offset) return "during step " + text::quoted(step->name);
  }
  return "during the run";
}

}  // namespace

void join_desktop_errors(api::RunResult& result,
                         const std::vector<desktop::protocol::Interruption>& interruptions,
                         const desktop::protocol::DesktopNow& desktop) {
  const bool passed = result.result == api::RunOutcome::Passed;
  if (!passed) {
    api::push_note_line(result.output, fmt::format("desktop: session {} ({}), {}\u00d7{} at {}%",
                                                   desktop.session, desktop.user, desktop.screen.width,
                                                   desktop.screen.height, desktop.screen.scale));
  }
  if (interruptions.empty()) return;
  std::string text = "desktop: ";
  for (std::size_t i = 0; i < interruptions.size(); ++i) {
    if (i > 0) text += "; ";
    text += fmt::format("{} {}", desktop::protocol::interrupt_description(interruptions[i].what),
                        interruption_when(result, interruptions[i].at_ms));
  }
  if (passed) {
    api::push_note_line(result.output, text);
    return;
  }
  result.message = result.message ? text + " (the run: " + *result.message + ")" : text;
  result.result = api::RunOutcome::Error;
}

}  // namespace tav::runner::surface
