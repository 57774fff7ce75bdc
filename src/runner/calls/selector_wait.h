// Waiting until one selector of a list (a primary and its fallbacks) reaches a state, and the guard
// that element calls share: find the list's element, or say which selectors missed.
#pragma once

#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::calls {

// What decided a wait: the thing found (none for a hidden list) and the selector that found it.
struct SelectorMatch {
  std::optional<surface::Located> found;
  api::ScriptSelector selector;
};

// "visible", "attached", "hidden": how the step loop's messages name a wanted state.
std::string_view selector_state_word(surface::WantedState state);

// Checks that the list fits the surface, then waits until `deadline`: one selector through the
// surface's own wait; several polled in order every 100 ms, the first that reaches the state winning
// (a fallback is noted), a hidden list when none shows a visible element. Fails at the deadline with
// "<list> did not become <state> within <s>s"; ends with `Stopped` once the run stops.
boost::asio::awaitable<api::StepResult<SelectorMatch>> run_step_helper(
    time::MonotonicInstant deadline, RunState& state, std::span<const api::ScriptSelector> selectors,
    surface::WantedState wanted);

// The element of the list that an element call acts on, waited for until `default_wait_deadline`:
// "no element matches <list>" when nothing matched, "no visible element matches <list>" when
// something did but never became visible. A page element in a named frame leaves that frame in the
// run's frame note.
boost::asio::awaitable<api::StepResult<SelectorMatch>> dispatch_step_guard(
    RunState& state, std::span<const api::ScriptSelector> selectors);

}  // namespace tav::runner::calls
