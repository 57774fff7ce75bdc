// The values of `fill`/`typeText` (a text or a secret handle) and of `select` (one option or a list).
#pragma once

#include <string>
#include <vector>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner {

// null is the empty text, a string itself, a boolean, number or array its compact JSON text, and an
// object { secret: name } the value of that secret of the test. A message never holds a value.
StepResult<std::string> parse_text_or_secret(const RunState& state, const json::Value& value);

// One option (a string, or a number as its JSON text) or an array of them, in order.
StepResult<std::vector<std::string>> parse_select_options(const json::Value& value);

}  // namespace tav::runner
