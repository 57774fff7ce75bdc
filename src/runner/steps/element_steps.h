// The calls that find an element, act on it, or type on the keyboard (`find`, `click`, `fill`,
// `clear`, `typeText`, `press`, `hover`, `check`, `select`), and those that move the pointer or the
// view (`clickAt`, `drag`, `scroll`).
//
// Arguments are checked before anything is done to the surface; the element actions then go to the
// surface's element action step, which waits for a usable element. Every action but `clear` ends
// with the surface's settle pause.
#pragma once

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// The `count` option of `click`: absent or null is 1, a whole number of zero or more is clamped
// to 1..3; anything else is "click: count must be a positive integer".
api::StepResult<std::uint32_t> click_count(const json::Value& count);

// The second argument of `check`: null is true, a boolean itself; anything else is "check takes
// true or false, not <json>".
api::StepResult<bool> checked_argument(const json::Value& checked);

// One offset of `scroll`'s second argument: absent or null is 0, a finite number itself; else
// "scroll: <key> must be a number of pixels".
api::StepResult<double> scroll_offset(const json::Value& by, std::string_view key);

boost::asio::awaitable<api::StepResult<json::Value>> find_step(calls::RunState& state,
                                                               const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> click_step(calls::RunState& state,
                                                                const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> fill_step(calls::RunState& state,
                                                               const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> clear_step(calls::RunState& state,
                                                                const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> type_text_step(calls::RunState& state,
                                                                    const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> press_step(calls::RunState& state,
                                                                const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> hover_step(calls::RunState& state,
                                                                const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> check_step(calls::RunState& state,
                                                                const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> select_step(calls::RunState& state,
                                                                 const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> click_at_step(calls::RunState& state,
                                                                   const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> drag_step(calls::RunState& state,
                                                               const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> scroll_step(calls::RunState& state,
                                                                 const json::Value& args);

}  // namespace tav::runner::steps
