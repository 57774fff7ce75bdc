// The host's entry for a script thread that may be abandoned.
#pragma once

#include <atomic>

#include "runner/engine/script_host.h"

namespace tav::runner::engine::internal {

// `script_engine_run`, whose interrupt handler also answers true once `abandoned` is set, so that a
// script whose thread has been given up on stops at its next interrupt check whatever the phase.
Result<void, ScriptError> script_engine_run_abandonable(const std::string& script,
                                                        const std::string& params_json,
                                                        ScriptCallSender requests,
                                                        std::shared_ptr<RunControl> control,
                                                        const std::atomic<bool>* abandoned);

}  // namespace tav::runner::engine::internal
