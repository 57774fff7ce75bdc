// A test script running on a thread of its own, and the bounded join that the run ends with.
//
// The run engine starts the script here and serves its calls meanwhile. At the end of the run it
// joins the thread for at most `kScriptJoinBound`; a script still running then (one blocked in the
// engine's own code, say) is abandoned: it is interrupted first, so that it stops at its next
// interrupt check whatever its phase, and its thread is let go to free its engine on its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "runner/engine/run_control.h"
#include "runner/engine/script_call.h"
#include "runner/engine/script_error.h"

namespace tav::runner::engine {

// How long the end of a run waits for its script thread before abandoning it.
inline constexpr auto kScriptJoinBound = std::chrono::seconds(5);

namespace internal {
struct ScriptThreadState;
}

class ScriptThread {
 public:
  // Runs `script_engine_run` with these inputs on a new thread. `on_finished`, when given, is called
  // on that thread once the result is ready (to wake an asynchronous waiter, say); it must not block.
  static ScriptThread start(std::string script, std::string params_json, ScriptCallSender requests,
                            std::shared_ptr<RunControl> control, std::function<void()> on_finished = {});

  // What the thread runs: the script's run, told through the flag when it is abandoned.
  using Work = std::function<Result<void, ScriptError>(const std::atomic<bool>* abandoned)>;
  // Runs `work` on a new thread as `start` runs the script (a run that throws, say).
  static ScriptThread start_work_for_test(Work work, std::function<void()> on_finished = {});

  ScriptThread(ScriptThread&&) noexcept;
  ScriptThread& operator=(ScriptThread&&) = delete;
  ScriptThread(const ScriptThread&) = delete;
  ScriptThread& operator=(const ScriptThread&) = delete;
  // Abandons a script that is still running.
  ~ScriptThread();

  // Waits at most `bound` for the script; its result, or none while it still runs. The result is
  // given once; later calls give none.
  std::optional<Result<void, ScriptError>> join_for(std::chrono::nanoseconds bound);

  // Interrupts the script at its next check and lets its thread go. Idempotent.
  void abandon();

 private:
  ScriptThread(std::shared_ptr<internal::ScriptThreadState> state, std::thread thread);
  static ScriptThread launch(Work work, std::function<void()> on_finished);

  std::shared_ptr<internal::ScriptThreadState> state_;
  std::thread thread_;
};

}  // namespace tav::runner::engine
