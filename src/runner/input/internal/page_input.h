// What element input needs beyond the page layer's commands: a page function on a resolved element
// with arguments, and a pointer move that may hold the left button (a drag). The settle pause after
// an action is the page layer's `page::page_pause`, under the run control's gate.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/engine/run_control.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::input::internal {

// The call arguments of a page function that takes `values` (a JSON array), each passed by value.
json::Value call_arguments(json::Value values);

// Runs `function` with the element as `this` and `values` (a JSON array; each entry becomes one call
// argument) and gives its value, as `page::page_call_function` does: an element whose document went
// away is "browser: the frame went away".
boost::asio::awaitable<api::StepResult<json::Value>> call_on_element(const page::Page& page,
                                                                     const page::ElementHandle& element,
                                                                     std::string_view function,
                                                                     json::Value values);

// One "mouseMoved" to (x, y): with no button held, or with the left button held (a drag).
boost::asio::awaitable<api::StepResult<void>> mouse_move(const page::Page& page, double x, double y,
                                                         bool left_held);

}  // namespace tav::runner::input::internal
