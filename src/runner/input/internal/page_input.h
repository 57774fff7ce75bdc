// What element input needs beyond the page layer's commands: a page function on a resolved element
// with arguments, a pointer move that may hold the left button (a drag), and the settle pause after
// an action, stopped by the run's control.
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

// Runs `function` with the element as `this` and `values` (a JSON array; each entry becomes one call
// argument) and gives its value. A frame that went away is "browser: the frame went away".
boost::asio::awaitable<api::StepResult<json::Value>> call_on_element(const page::Page& page,
                                                                     const page::ElementHandle& element,
                                                                     std::string_view function,
                                                                     json::Value values);

// One "mouseMoved" to (x, y): with no button held, or with the left button held (a drag).
boost::asio::awaitable<api::StepResult<void>> mouse_move(const page::Page& page, double x, double y,
                                                         bool left_held);

// Waits 50 ms, then as long as the page's main frame loads (and the page is open), 50 ms more each
// time; the run's end stops the wait.
boost::asio::awaitable<api::StepResult<void>> page_pause(const page::Page& page, engine::RunControl& control);

}  // namespace tav::runner::input::internal
