#include "runner/engine/script_thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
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

namespace {

// An exception that leaves the run (a library's check, a failed allocation) would end the process
// on this thread: it ends the run instead, as its error.
Result<void, ScriptError> run_guarded(ScriptThread::Work& work, const std::atomic<bool>* abandoned) {
  try {
    return work(abandoned);
  } catch (const std::exception& exception) {
    return ScriptError{std::string("script engine: the run ended with an exception: ") + exception.what(),
                       std::nullopt};
  } catch (...) {
    return ScriptError{"script engine: the run ended with an exception of unknown type", std::nullopt};
  }
}

}  // namespace

ScriptThread ScriptThread::start(std::string script, std::string params_json, ScriptCallSender requests,
                                 std::shared_ptr<RunControl> control, std::function<void()> on_finished) {
  // Held by pointer: the thread's work must be copyable, and the request sender is not.
  auto sender = std::make_shared<ScriptCallSender>(std::move(requests));
  Work work = [script = std::move(script), params_json = std::move(params_json), sender,
               control = std::move(control)](const std::atomic<bool>* abandoned) mutable {
    return internal::script_engine_run_abandonable(script, params_json, std::move(*sender),
                                                   std::move(control), abandoned);
  };
  return launch(std::move(work), std::move(on_finished));
}

ScriptThread ScriptThread::start_work_for_test(Work work, std::function<void()> on_finished) {
  return launch(std::move(work), std::move(on_finished));
}

ScriptThread ScriptThread::launch(Work work, std::function<void()> on_finished) {
  auto state = std::make_shared<internal::ScriptThreadState>();
  std::thread thread([state, work = std::move(work), on_finished = std::move(on_finished)]() mutable {
    // Named so that a script thread left behind shows in a process listing.
    ::pthread_setname_np(::pthread_self(), "tav-script");
    auto result = run_guarded(work, &state->abandoned);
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
