// A run of the agent registered for its live views, whatever started it: a monitor run, a suite
// case or a trial registers the same way, under its own key and kind.
#pragma once

#include <optional>

#include "agent/live/live_hub.h"
#include "runner/live/live_board.h"
#include "runner/run/run_input.h"

namespace tav::agent::live {

// Registers the run of `input` with `hub` under `key` as `kind`, its engine the one `input` names;
// none when there is no hub or live views are off. The registration's board is lent to `options`
// when given. The caller keeps the registration for as long as the run lasts: dropping it ends it.
std::optional<LiveRegistration> register_live_run(LiveHub* hub, LiveKey key,
                                                  const runner::run::RunInput& input,
                                                  runner::live::RunKind kind,
                                                  runner::run::RunOptions* options = nullptr);

}  // namespace tav::agent::live
