// What `find`, `waitFor` and `expectVisible` give the script for a located element: the surface's
// description, masked as every text that goes back to a script is.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::calls {

// The description of what `selector` located (`RunSurface::element_info`), every string of it masked
// with the run's mask, its text as the surface cut it; the surface's error otherwise.
boost::asio::awaitable<api::StepResult<json::Value>> element_answer(const RunState& state,
                                                                    const surface::Located& located,
                                                                    const api::ScriptSelector& selector);

}  // namespace tav::runner::calls
