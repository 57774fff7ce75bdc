// The bridge between a script and its run: the prelude that defines the script's globals (`app`,
// `print`, `console`, `params`) and the native functions behind it.
//
// Every `app` call and every `print` goes through the native `__tav`, which puts a `ScriptCall` on
// the run's request channel and blocks the script's thread until the run answers; `__tav_reg`
// counts the cleanup functions the script registers; `__tav_settle` runs the promise callbacks that
// a cleanup function left (internal/promise_jobs.h). All run on the script's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include <quickjs.h>

#include "base/error.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_error.h"

namespace tav::runner::engine {

namespace internal {
class PromiseJobs;
}  // namespace internal

// What the native functions of one context use. Owned by the host; must outlive the context.
struct BridgeState {
  explicit BridgeState(ScriptCallSender requests) : requests(std::move(requests)) {}

  ScriptCallSender requests;
  // Cleanup functions registered so far; the host only asks whether it is zero.
  std::atomic<std::uint32_t> registered_cleanups{0};
  // The promise callbacks of the context, set by the host once its runtime exists; none: a cleanup
  // function's callbacks are left to the host.
  internal::PromiseJobs* promise_jobs = nullptr;
};

// Defines the bootstrap globals `__tav`, `__tav_reg`, `__tav_settle` and `__tav_params` (`params_json`) and
// evaluates the prelude, which takes them away again. Gives the cleanup runner (a function to call
// with no arguments once the cleanup phase is open; the caller frees it), or the error the prelude
// threw, such as that of parameters that are not JSON text. `context` must have no opaque pointer
// of its own: the bridge keeps `state` there.
Result<JSValue, ScriptError> install_prelude(JSContext* context, BridgeState& state,
                                             std::string_view params_json);

// Test seam: called on the script's thread at the start of each native call; what it throws, the
// call throws, as a failed allocation inside it would. None: nothing (the program's).
void set_native_call_fault_for_test(std::function<void()> fault);

// Test seam: the fault's lock, held while the answer lives. A native call reads the fault under it
// only while one is set, so that the calls of scripts that no test faults never wait on it.
std::unique_lock<std::mutex> hold_native_call_fault_for_test();

// The answer "the run has ended" that every call gets once the run has gone away.
inline constexpr std::string_view kRunEnded = "the run has ended";

}  // namespace tav::runner::engine
