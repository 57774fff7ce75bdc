// `app.dismissWindows(rules)`: the windows a desktop test expects to pop up while it runs, each
// with how to get rid of it (click an element in it, press a key chord, or both). The whole list
// goes to the desktop worker in one request that replaces the rules it held; watching for the
// windows is the worker's work.
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "desktop/protocol/query.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// The rules of the argument, checked and in the worker's form, or the message for the script. A
// browser selector, a frame or an image template cannot click on the desktop and fails here; a
// press that the Windows shell would take is refused later, by the call, once it knows that it
// runs on the desktop.
api::StepResult<std::vector<desktop::protocol::DismissRule>> parse_dismiss_rules(const json::Value& rules);

// One rule of the array (see `parse_dismiss_rules`); its message carries no element number.
api::StepResult<desktop::protocol::DismissRule> parse_dismiss_rule(const json::Value& rule);

// The call: rules read before the surface is looked at, so a browser test with a malformed
// argument learns about the argument first. Leaves {"count": N} as the step's arguments.
boost::asio::awaitable<api::StepResult<json::Value>> dismiss_windows_step(calls::RunState& state,
                                                                          const json::Value& args);

}  // namespace tav::runner::steps
