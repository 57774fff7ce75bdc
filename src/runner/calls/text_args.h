// The values of `fill`/`typeText` (a text or a secret handle) and of `select` (one option or a list).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::calls {

// Why the secret `name` has no value in this run, or none when it has one: "<name> has no value
// here: <reason>" for a withheld name (a stock reason when none is stored), "<name> is not one of
// the test's secrets" otherwise, the name quoted. The one check of a secret name, for the script's
// references and the browser section's credentials alike.
std::optional<std::string> check_secret_name(const run::RunInput& input, std::string_view name);

// null is the empty text, a string itself, a boolean, number or array its compact JSON text, and an
// object { secret: name } the value of that secret of the test. A message never holds a value.
api::StepResult<std::string> parse_text_or_secret(const RunState& state, const json::Value& value);

// One option (a string, or a number as its JSON text) or an array of them, in order.
api::StepResult<std::vector<std::string>> parse_select_options(const json::Value& value);

}  // namespace tav::runner::calls
