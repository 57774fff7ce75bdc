// The calls with which a script lets time pass and moves between the pages of its run: `wait`,
// `waitFor`, `navigate`, `closePage`, `answerDialogs` and `cookies`.
//
// Every wait here is a loop of short pauses (50 ms for `wait`, 100 ms for URLs, 150 ms for desktop
// windows, 20 ms while a page closes) that looks at the run's control between rounds, so a stopped
// run ends the call within one pause. Dropping a call at a pause undoes nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// The duration of `wait(ms)`: a JSON number of milliseconds, truncated and saturating; anything
// else, a negative number included, is nothing.
std::chrono::milliseconds wait_duration(const json::Value& ms);

// The page-level form of a `waitFor` call ("page", "dialog", "response" or "download", looked up
// in that order in a non-empty object argument); none for every other call.
std::optional<std::string_view> page_wait_kind(std::string_view op, const json::Value& args);

// The object of a page-level wait holds no key that its form does not take: "waitFor({ page })
// takes page, not \"timeout\"" (the first other key in byte order).
api::StepResult<void> check_page_wait_keys(std::string_view kind, const json::Value& object);

// `waitFor` in one of its page-level forms.
boost::asio::awaitable<api::StepResult<json::Value>> page_wait_step(calls::RunState& state,
                                                                    std::string_view kind,
                                                                    const json::Value& args);

boost::asio::awaitable<api::StepResult<json::Value>> wait_step(calls::RunState& state,
                                                               const json::Value& args);
// The element, URL and window forms of `waitFor`.
boost::asio::awaitable<api::StepResult<json::Value>> wait_for_step(calls::RunState& state,
                                                                   const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> navigate_step(calls::RunState& state,
                                                                   const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> close_page_step(calls::RunState& state,
                                                                     const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> answer_dialogs_step(calls::RunState& state,
                                                                         const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> cookies_step(calls::RunState& state,
                                                                  const json::Value& args);

}  // namespace tav::runner::steps
