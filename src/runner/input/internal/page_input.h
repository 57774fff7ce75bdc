// The page commands that element input needs: a page function on a resolved element, mouse events,
// and the settle pause after an action. Kept private to element input so that they can give way to
// the page layer's own commands once those exist, without touching the actions.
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

namespace tav::runner::input_internal {

// Runs `function` with the element as `this` and `values` (a JSON array; each entry becomes one call
// argument) and gives its value. A frame that went away is "browser: the frame went away".
boost::asio::awaitable<StepResult<json::Value>> call_on_element(const Page& page, const ElementHandle& element,
                                                                std::string_view function, json::Value values);

// The name of the button in the Input domain: "left", "right" or "middle".
std::string_view mouse_button_name(MouseButton button);

// One "mouseMoved" to (x, y): with no button held, or with the left button held (a drag).
boost::asio::awaitable<StepResult<void>> mouse_move(const Page& page, double x, double y, bool left_held);

// One "mousePressed" or "mouseReleased" of `button` at (x, y) with `click_count`.
boost::asio::awaitable<StepResult<void>> mouse_button(const Page& page, bool pressed, double x, double y,
                                                      MouseButton button, std::uint32_t click_count);

// `count` clicks (at least one) at (x, y), the click count growing with each, so that the page sees
// a double click as such. The pointer is not moved first.
boost::asio::awaitable<StepResult<void>> mouse_click(const Page& page, double x, double y, MouseButton button,
                                                     std::uint32_t count);

// Waits 50 ms, then as long as the page's main frame loads (and the page is open), 50 ms more each
// time; the run's end stops the wait.
boost::asio::awaitable<StepResult<void>> page_pause(const Page& page, RunControl& control);

// Sleeps `duration` on the caller's executor (nothing for a duration of zero or less).
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace tav::runner::input_internal
