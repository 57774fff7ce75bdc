// The marks of a run's timeline: debug-level lines under `tav_runner::timeline` where a run passes
// from one phase to the next (launch, the context and first page, the start page's load, each call
// of the script, the close). With the DevTools commands and events of `tav_runner::cdp` and the
// pauses of `tav_base::async::sleep`, they let bench/timeline.py break a run down from its log:
//
//   TAVOLIN_LOG=tav_runner::timeline=debug,tav_runner::cdp=debug,tav_base::async::sleep=debug
//
// A mark names its phase and at most an operation's name and a script line, never a value.
#pragma once

#include <string_view>

namespace tav::runner::cdp {

// True when the marks are logged, so that a caller can skip building a mark's text.
bool timeline_enabled();

// Logs "<phase> <edge>" ("begins" or "ends") with `detail` (may be empty) appended.
void timeline_mark(std::string_view phase, std::string_view edge, std::string_view detail = {});

}  // namespace tav::runner::cdp
