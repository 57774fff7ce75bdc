#include "runner/engine/script_thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "runner/engine/internal/script_host.h"

namespace tav::runner::engine {
namespace internal {

// Shared by the script's thread and its owner, so that an abandoned thread still has it.
struct ScriptThreadState {
  std::atomic<bool> abandoned{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<Result<void, ScriptError>> result;  // guarded by `mutex`
  bool done = false;                                // guarded by `mutex`
};

}  // namespace internal

ScriptThread ScriptThread::start(std::string script, std::string params_json, ScriptCallSender requests,
                                 std::shared_ptr<RunControl> control, std::function<void()> on_finished) {
  auto state = std::make_shared<internal::ScriptThreadState>();
  std::thread thread([state, script = std::move(script), params_json = std::move(params_json),
                      requests = std::move(requests), control = std::move(control),
                      on_finished = std::move(on_finished)]() mutable {
    // Named so that a script thread left behind shows in a process listing.
    ::pthread_setname_np(::pthread_self(), "tav-script");
    auto result = internal::script_engine_run_abandonable(script, params_json, std::move(requests),
                                                          std::move(control), &state->abandoned);
    {
      const std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(result));
      state->done = true;
    }
    state->finished.notify_all();
    if (on_finished) on_finished();
  });
  return ScriptThread(std::move(state), std::move(thread));
}

ScriptThread::ScriptThread(std::shared_ptr<internal::ScriptThreadState> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

ScriptThread::ScriptThread(ScriptThread&&) noexcept = default;

ScriptThread::~ScriptThread() { abandon(); }

std::optional<Result<void, ScriptError>> ScriptThread::join_for(std::chrono::nanoseconds bound) {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  if (!state_->finished.wait_for(lock, bound, [this] { return state_->done; })) return std::nullopt;
  auto result = std::exchange(state_->result, std::nullopt);
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return result;
}

void ScriptThread::abandon() {
  if (!state_) return;
  state_->abandoned.store(true);
  if (thread_.joinable()) thread_.detach();
}

}  // namespace tav::runner::engine
