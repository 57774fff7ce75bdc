// What disturbed a desktop run, written into its result: the locked or disconnected session, the
// secure desktop, paused tests, a person at the runner's keyboard or mouse. A run that did not pass
// gets them as its message (before the run's own) and becomes an error, with a line that describes
// the desktop session; a run that passed keeps its result and gets them as a line of its output.
#pragma once

#include <vector>

#include "desktop/protocol/session.h"
#include "runner/api/run_result.h"

namespace tav::runner::surface {

// Writes the run's interruptions and, for a run that did not pass, the session line into `result`.
void join_desktop_errors(api::RunResult& result,
                         const std::vector<desktop::protocol::Interruption>& interruptions,
                         const desktop::protocol::DesktopNow& desktop);

}  // namespace tav::runner::surface
