#include "runner/steps/internal/step_surface.h"

#include <utility>
#include <variant>


#include "runner/api/evidence_text.h"
#include "runner/engine/run_control.h"
#include "runner/page/run_pages.h"
#include "runner/page/test_context.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/desktop_run.h"

namespace tav::runner {

namespace asio = boost::asio;

bool is_desktop(const RunState& state) { return std::holds_alternative<DesktopSurface>(state.surface); }

StepResult<std::shared_ptr<Page>> step_page(RunState& state) {
  if (state.browser == nullptr) return StepError::error("the run has no open page");
  auto current = current_page(*state.browser->pages);
  if (!current) return StepError::error("the run has no open page");
  return std::move(current->page);
}

const DesktopRun* step_desktop(const RunState& state) {
  const auto* desktop = std::get_if<DesktopSurface>(&state.surface);
  return desktop == nullptr ? nullptr : desktop->run.get();
}

asio::awaitable<StepResult<json::Value>> desktop_step_request(RunState& state, desktop::Op op) {
  const DesktopRun* run = step_desktop(state);
  if (run == nullptr) co_return StepError::error("desktop: the run has no desktop");
  auto answered = co_await desktop_request(*run, std::move(op));
  if (!answered) co_return std::move(answered).error();
  co_return json::Value();
}

RunGate run_gate(RunState& state) {
  std::shared_ptr<RunControl> control = state.control;
  return RunGate{
      .expired = [control] { return run_control_expired(*control); },
      .fail = [control](std::string message) {
        static_cast<void>(run_control_fail(*control, RunFailure{.message = std::move(message), .outcome = RunOutcome::Error}));
      },
      .deadline = [control] { return run_control_deadline(*control); },
      .note = {},
      .clock = control->clock(),
  };
}

bool run_expired(RunState& state) { return run_control_expired(*state.control); }

std::string mask_text(const RunState& state, std::string_view text) {
  return SecretMask(state.input.secrets).mask(text);
}

json::Value mask_json(const RunState& state, json::Value value) {
  SecretMask(state.input.secrets).mask_value(value);
  return value;
}

}  // namespace tav::runner
