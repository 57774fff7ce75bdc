// The page commands that everything above the page layer builds on: script evaluation in the main
// world, the current URL, page functions on a resolved element, mouse events, the pause after an
// input while the page loads, and the wait for a selector to reach a state.
//
// Failures are step errors: "browser: …" for a failed DevTools command, "page script: …" for a
// script that threw (the first line of its exception), the error "browser: the frame went away" for a
// page function on an element whose document or frame went away (which the waits retry), a stop (no
// text) when the run is over while a wait runs, and the wait's own time-out failure. Nothing here
// retries a command.
//
// Waits poll with fixed pauses (50 ms while a page loads, 100 ms for a selector) and are bounded
// by the run's gate and the caller's deadline, tested at every pass; the wait for a selector also
// ends a look at its deadline. No lock is held across a command or a pause. Coroutines take the
// page by reference: it must outlive the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/run_gate.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::page {

// Evaluates `expression` in the main world of the page's main frame (returned by value, promises
// awaited) and gives "/result/value" of the answer, or null when the answer has none (undefined).
boost::asio::awaitable<api::StepResult<json::Value>> page_evaluate(const Page& page, std::string expression);

// The page's "location.href"; the empty text when it is not a string.
boost::asio::awaitable<api::StepResult<std::string>> page_url(const Page& page);

// Runs the page function `function` with the element `object_id` (on the session of the element's
// frame, `session_id`) as `this` and `arguments` passed by value in order; gives the returned value
// (null for undefined). An element whose document, frame or world went away gives
// `StepError::element_gone`, which the waits retry.
boost::asio::awaitable<api::StepResult<json::Value>> page_call_function(const Page& page,
                                                                        std::string session_id,
                                                                        std::string object_id,
                                                                        std::string_view function,
                                                                        std::vector<json::Value> arguments);

// `page_call_function` on a resolved element, with no arguments.
boost::asio::awaitable<api::StepResult<json::Value>> element_call(const Page& page,
                                                                  const ElementHandle& element,
                                                                  std::string_view function);

// The mask bit of `button` in DevTools' "buttons" (1, 2, 4) and its "button" name.
std::uint32_t mouse_button_bit(api::MouseButton button);
std::string_view mouse_button_name(api::MouseButton button);

// The parameters of one "Input.dispatchMouseEvent": a move names no button and has neither
// "clickCount" nor "buttons"; a press carries the button's bit, a release "buttons" 0.
json::Value mouse_event_params(std::string_view type, double x, double y, api::MouseButton button,
                               std::uint32_t click_count);

// One mouse event of `type` ("mouseMoved", "mousePressed", "mouseReleased") at (x, y), CSS pixels of
// the page's viewport.
boost::asio::awaitable<api::StepResult<void>> dispatch_mouse_event(const Page& page, std::string_view type,
                                                                   double x, double y,
                                                                   api::MouseButton button,
                                                                   std::uint32_t click_count);

// Moves the pointer to (x, y) with no button held.
boost::asio::awaitable<api::StepResult<void>> mouse_move(const Page& page, double x, double y);

// max(count, 1) clicks at (x, y): a press and a release each, the click count rising with each, so
// the browser sees the second click of a double click as click number 2. The pointer is not moved
// first; the first failing event ends the clicks.
boost::asio::awaitable<api::StepResult<void>> mouse_click(const Page& page, double x, double y,
                                                          api::MouseButton button, std::uint32_t count);

// "<seconds>s" with one digit after the decimal point: the time a wait that began at `start` was
// given until `deadline` (`api::asked_seconds`), as wait time-outs report it, whatever its last
// look took past the deadline.
std::string waited_seconds(time::MonotonicInstant start, time::MonotonicInstant deadline);

// How often `page_pause` looks at the loading flag.
inline constexpr auto kPausePoll = std::chrono::milliseconds(50);

// Lets the page settle after an input: 50 ms, then 50 ms more at a time while its main frame is
// loading and the page is open. Stopped when the run ends first; no limit of its own.
boost::asio::awaitable<api::StepResult<void>> page_pause(const Page& page, const api::RunGate& gate);

enum class SelectorState : std::uint8_t { Visible, Attached, Hidden };

// "visible", "attached", "hidden".
std::string_view selector_state_name(SelectorState state);

// How often `wait_selector_state` looks.
inline constexpr auto kSelectorPoll = std::chrono::milliseconds(100);

// Polls until `selector` reaches `state` on the page: visible (found and visible), attached (found),
// hidden (nothing found, or found and not visible). Gives the element of the last look, or none
// (only for hidden). Each look is bounded by the deadline (`api::poll_tries`): a look that the
// browser does not answer in time is a miss. Looks at least once, also past the deadline; at the
// deadline it fails with "<selector> did not become <state> within <t>s" (t the time waited, one
// decimal). A failed lookup ends the wait unchanged; the run's end is a stop.
boost::asio::awaitable<api::StepResult<std::optional<ElementHandle>>> wait_selector_state(
    const Page& page, const api::ScriptSelector& selector, SelectorState state,
    std::chrono::steady_clock::time_point deadline, const api::RunGate& gate);

}  // namespace tav::runner::page
