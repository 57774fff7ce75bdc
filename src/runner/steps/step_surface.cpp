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

bool is_desktop(const RunContext& state) { return !state.surface->is_browser(); }

StepResult<std::shared_ptr<Page>> step_page(RunContext& state) {
  if (state.browser == nullptr) return StepError::error("the run has no open page");
  auto current = current_page(*state.browser->pages);
  if (!current) return StepError::error("the run has no open page");
  return std::move(current->page);
}

const DesktopRun* step_desktop(const RunContext& state) { return state.surface->desktop_run(); }

asio::awaitable<StepResult<json::Value>> desktop_step_request(RunContext& state, desktop::Op op) {
  const DesktopRun* run = step_desktop(state);
  if (run == nullptr) co_return StepError::error("desktop: the run has no desktop");
  TAV_CO_TRY(co_await desktop_request(*run, std::move(op)));
  co_return json::Value();
}

RunGate run_gate(RunContext& state) { return state.control->gate(); }

bool run_expired(RunContext& state) { return state.control->expired(); }

std::string mask_text(const RunState& state, std::string_view text) {
  return SecretMask(state.input.secrets).mask(text);
}

json::Value mask_json(const RunState& state, json::Value value) {
  SecretMask(state.input.secrets).mask_value(value);
  return value;
}

}  // namespace tav::runner
