#include "runner/steps/element_action_step.h"

#include <optional>
#include <string>
#include <utility>

#include "runner/calls/deadlines.h"
#include "runner/calls/selector_wait.h"
#include "runner/surface/element_step.h"

namespace tav::runner {

namespace asio = boost::asio;

asio::awaitable<StepResult<void>> surface_act(RunState& state, ElementAction action,
                                              std::span<const ScriptSelector> selectors) {
  if (auto misfit = check_selectors_fit_surface(state, selectors)) co_return std::move(*misfit);
  // Taken before the fallbacks are resolved: it bounds the action's own waits.
  const auto deadline = default_wait_deadline(state);
  ScriptSelector selector = selectors.front();
  if (selectors.size() > 1) {
    TAV_CO_TRY(auto guarded, co_await dispatch_step_guard(state, selectors));
    selector = std::move(guarded).selector;
  }
  TAV_CO_TRY(auto acted,
             co_await state.surface->element_action(deadline, selector, action, state.input.files));
  if (acted) state.set_frame_note(std::move(acted));
  co_return ok();
}

}  // namespace tav::runner
