// The calls that read the surface or record it: `readText`, `readTable`, `snapshot`, `screenshot`
// and the text checkpoint `expectText`.
//
// Every text read from the application is masked before it goes back to the script or into a
// message: a secret that the test filled into a field must not be readable by the script (which
// could send it anywhere with `request`).
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// The options of `expectText`: the time-out in milliseconds (none when absent) and exact matching.
struct ExpectTextOptions {
  std::optional<double> timeout_ms;
  bool exact = false;
};

// The expected text (argument 1) and the options (argument 2) of `expectText`, with their messages.
api::StepResult<std::string> expected_text_argument(const json::Value& expected);
api::StepResult<ExpectTextOptions> expect_text_options(const json::Value& args);

boost::asio::awaitable<api::StepResult<json::Value>> read_text_step(calls::RunState& state,
                                                                    const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> read_table_step(calls::RunState& state,
                                                                     const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> snapshot_step(calls::RunState& state,
                                                                   const json::Value& args);
// Takes a picture only when the run keeps every evidence or the test's evidence mode is "always";
// a capture that fails or does not fit the evidence budget is dropped without a word.
boost::asio::awaitable<api::StepResult<json::Value>> screenshot_step(calls::RunState& state,
                                                                     const json::Value& args);
boost::asio::awaitable<api::StepResult<json::Value>> expect_text_step(calls::RunState& state,
                                                                      const json::Value& args);

}  // namespace tav::runner::steps
