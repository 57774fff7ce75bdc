// The element action step over a selector list: the selector to act on (one directly, several
// resolved to the first that shows a visible element), then the surface's action on it. It sits
// above the surface because the resolution and the frame note belong to the run's state.
#pragma once

#include <span>

#include <boost/asio/awaitable.hpp>

#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/input/element_actions.h"

namespace tav::runner::steps {

// Performs `action` on the element that `selectors` names. A selector that does not fit the
// surface is refused first; every wait of the action ends by the default wait deadline. The frame
// of an element inside a child frame becomes the call's frame note. Errors pass unchanged.
boost::asio::awaitable<api::StepResult<void>> surface_act(calls::RunState& state, input::ElementAction action,
                                                          std::span<const api::ScriptSelector> selectors);

}  // namespace tav::runner::steps
