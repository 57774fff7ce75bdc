// Runs one test script from start to end inside its own QuickJS runtime.
//
// The runtime has a 64 MiB memory limit, a 1 MiB stack limit and an interrupt handler bound to the
// run's `RunControl`: once the run must stop (a failure, a cancellation, the deadline) the running
// JavaScript ends with the engine's interruption, which no script can catch. Everything the script
// does to the page, the desktop or the run goes through the bridge (bridge.h); the host touches
// nothing but the engine, the request channel and the `RunControl`.
//
// Thread: a runtime records the top of the stack of the thread that creates it, so the runtime is
// created, used and freed on the calling thread, which `script_engine_run` blocks until the script
// and its cleanup functions are over.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "runner/engine/run_control.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_error.h"

namespace tav::runner::engine {

// The engine's limits for one run.
inline constexpr std::size_t kScriptMemoryLimit = 0x4000000;  // 64 MiB
inline constexpr std::size_t kScriptStackLimit = 0x100000;    // 1 MiB

// Runs `script` (the joined `test.js`) with the parameters `params_json` (JSON text; text that is
// not JSON fails the run before the script starts, "script engine: ..."). Each `app` call goes to
// `requests`; when the script registered cleanup functions, the request `kCleanupOp` (with null, or
// the main part's {"message", "line"}, with "left_out" when the message was cut) asks the run to open its
// cleanup phase, and the functions run once the run answers with a value. Gives the script's error, or that
// of its cleanup functions when they ran. The promise callbacks that the script's body, or a cleanup
// function, left run once it has ended well (internal/promise_jobs.h): what escapes them, or a rejection
// left without a handler, is that part's error. When this returns, the last sending end of `requests` held
// by the host is gone, which tells the run that the script is over.
Result<void, ScriptError> script_engine_run(const std::string& script, const std::string& params_json,
                                            ScriptCallSender requests, std::shared_ptr<RunControl> control);

}  // namespace tav::runner::engine
