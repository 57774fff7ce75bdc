/*
 * Picks the one selector to act on, has the surface perform the action, and keeps the frame it
 * reports in the run's state.
 */
#include "runner/steps/element_action_step.h"

#include <optional>
#include <string>
#include <utility>

#include "runner/calls/deadlines.h"
#include "runner/calls/selector_wait.h"
#include "runner/surface/element_step.h"

namespace tav::runner::steps {

namespace asio = boost::asio;

asio::awaitable<api::StepResult<void>> surface_act(calls::RunState& state, input::ElementAction action,
                                                   std::span<const api::ScriptSelector> selectors) {
  if (auto misfit = calls::check_selectors_fit_surface(state, selectors)) co_return std::move(*misfit);
  // Taken before the fallbacks are resolved: it bounds the action's own waits.
  const auto deadline = calls::default_wait_deadline(state);
  // The list must not be empty, since `front` is read without a test. With one selector this copy
  // is final; with more, the resolved one replaces it.
  api::ScriptSelector selector = selectors.front();
  if (selectors.size() > 1) {
    TAV_CO_TRY(auto guarded, co_await calls::dispatch_step_guard(state, selectors));
    selector = std::move(guarded).selector;
  }
  TAV_CO_TRY(auto acted,
             co_await state.surface->element_action(deadline, selector, action, state.input.files));
  // An action that reports no frame leaves the note untouched.
  if (acted) state.set_frame_note(std::move(acted));
  co_return ok();
}

}  // namespace tav::runner::steps
