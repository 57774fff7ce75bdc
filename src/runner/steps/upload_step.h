// `app.upload(sel, files)`: puts files into a file field of a browser test's page. The files (the
// test's own, or made by the script from text or base64) are written into a fresh directory of the
// run first; then they are set on the matched `<input type=file>` directly or, when the match is
// something else, the match is clicked and the file chooser that the click opens is answered.
//
// A name is never trusted to stay inside the upload's directory (a test delivered by the server
// names its own files): the writer refuses separators, "." and "..", and the call fails then.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"

namespace tav::runner::steps {

// The call. Leaves one {"name", "size"} per file as the step's arguments (never the contents).
boost::asio::awaitable<api::StepResult<json::Value>> upload_step(calls::RunState& state,
                                                                 const json::Value& args);

}  // namespace tav::runner::steps
