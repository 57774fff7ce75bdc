// The program's asynchronous runtime: one io_context run by a pool of threads.
//
// Work is `asio::awaitable` coroutines spawned on `executor()`. Handlers of one coroutine never run
// concurrently, but different coroutines run in parallel on the pool: shared state needs a
// std::mutex (short, non-suspending sections) or the primitives of this folder, unless the tasks
// that share it all run on one strand (`task_strand`; a test run and its page event loops do, see
// runner/engine/run_control.h).
//
// The runtime ignores SIGPIPE for the whole process (once, at construction): a write to a pipe or
// socket whose reader has gone must be an error value (`broken_pipe`), not the death of the agent.
//
// Stopping: `stop()` stops the io_context at once and joins the threads; suspended coroutines are
// not resumed, and their frames (with everything they own) are destroyed with the runtime. A
// `run()` still waiting then returns a failure. Objects bound to the executor (timers, pipes, child
// processes, and the primitives of this folder that coroutines wait on) must be destroyed before
// the runtime.
//
// Cancellation: `run()` itself cannot be cancelled; a task that must end early races its work
// against a `CancellationToken` or a time limit (`with_timeout`), and `stop()` ends everything.
//
// Exceptions: project code throws none, and the helpers of this folder turn Asio's into values; a
// library's may still come (a check of nlohmann's, a failed allocation). One that a coroutine throws
// travels to whoever awaits it and ends at the task's spawn point. One that a plain handler throws
// ends that handler only: it is logged, and its thread goes back to the io_context, so that the
// runtime keeps every thread and every other task.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"

namespace tav::async {

class Runtime {
 public:
  // At least two threads, or one per hardware thread.
  static std::size_t default_thread_count();

  explicit Runtime(std::size_t thread_count = default_thread_count());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops (see above). Must not run on one of the runtime's own threads.
  ~Runtime();

  boost::asio::any_io_executor executor() { return context_.get_executor(); }
  boost::asio::io_context& context() { return context_; }

  // Runs `task` on the runtime and blocks the calling thread until it has finished, returning its
  // value. Fails when the task ended with an exception, or when the runtime was stopped (before or
  // during the task). Must not be called from one of the runtime's own threads (it would wait for
  // itself).
  template <typename T>
  Result<T> run(boost::asio::awaitable<T> task);

  // Stops the io_context and joins the threads; idempotent and callable from any thread. Called on a
  // runtime thread, it only stops: the destructor joins.
  void stop();

  bool is_stopped() const;

 private:
  template <typename T>
  struct Outcome {
    std::optional<Result<T>> result;  // written by the task's thread before `done`, read after it
    bool done = false;                // guarded by the runtime's `mutex_`
  };

  template <typename T>
  static boost::asio::awaitable<void> run_and_keep(boost::asio::awaitable<T> task,
                                                   std::shared_ptr<Outcome<T>> outcome);

  // One thread's run of the io_context, until it stops.
  void serve();
  // Records the end of a `run()` task and wakes the thread that waits for it.
  void finish(bool& done);
  // Blocks until `done` or the runtime stopped; false when it stopped first.
  bool wait_until_done(const bool& done);

  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
  std::vector<std::thread> threads_;
  std::mutex join_mutex_;  // one joiner at a time when several threads stop the runtime
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool stopped_ = false;  // guarded by `mutex_`
};

// A strand of its own over the io_context behind `executor` (a strand given is looked through), for a
// group of tasks that share state without locks. Tasks spawned on it, and everything they spawn on
// their own executor, run one handler at a time.
boost::asio::any_io_executor task_strand(const boost::asio::any_io_executor& executor);

// Awaits `task` on `strand`: in place when `strand` is empty or already the caller's executor, else
// spawned there, the caller resuming on its own executor. The caller's cancellation reaches the task,
// also when it arrives as the task ends. Use this, not `co_spawn(..., use_awaitable)`, to await a
// task on another strand.
template <typename T>
boost::asio::awaitable<T> on_strand(boost::asio::any_io_executor strand, boost::asio::awaitable<T> task);

namespace internal {

// Optional only because a spawned coroutine's value must have a default; it always holds one.
template <typename T>
boost::asio::awaitable<std::optional<T>> held_value(boost::asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

// Hands the caller's cancellation to a task spawned on another strand. Asio (1.26) hands it over
// with a bare pointer to a signal that lives in the caller's cancellation slot and goes as soon as
// the task's end reaches the caller; a cancellation still queued for the task's strand at that
// moment then used freed memory. Here the signal is shared by the hand-over, every queued emit and
// the task's completion, so it outlives whichever of them comes last.
class ForwardCancellation {
 public:
  ForwardCancellation(std::shared_ptr<boost::asio::cancellation_signal> signal,
                      boost::asio::any_io_executor strand)
      : signal_(std::move(signal)), strand_(std::move(strand)) {}

  void operator()(boost::asio::cancellation_type_t type) {
    // Emitted on the task's strand only, where the task's own cancellation handlers run.
    boost::asio::dispatch(strand_, [signal = signal_, type] { signal->emit(type); });
  }

 private:
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
  boost::asio::any_io_executor strand_;
};

struct InitiateOnStrand {
  template <typename Handler, typename Task>
  void operator()(Handler&& handler, boost::asio::any_io_executor strand, Task task) const {
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    auto caller_slot = boost::asio::get_associated_cancellation_slot(handler);
    if (caller_slot.is_connected()) caller_slot.template emplace<ForwardCancellation>(signal, strand);
    // The completion holds the signal too: the task's strand may still emit into it after the
    // caller's slot has let go of the hand-over. The caller resumes on its own executor.
    auto done = [handler = std::forward<Handler>(handler), signal](std::exception_ptr error,
                                                                   auto... value) mutable {
      boost::asio::dispatch(boost::asio::append(std::move(handler), std::move(error), std::move(value)...));
    };
    boost::asio::co_spawn(strand, std::move(task),
                          boost::asio::bind_cancellation_slot(signal->slot(), std::move(done)));
  }
};

}  // namespace internal

template <typename T>
boost::asio::awaitable<T> on_strand(boost::asio::any_io_executor strand, boost::asio::awaitable<T> task) {
  const boost::asio::any_io_executor caller = co_await boost::asio::this_coro::executor;
  if (!strand || strand == caller) co_return co_await std::move(task);
  if constexpr (std::is_void_v<T>) {
    auto spawned =
        boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
            internal::InitiateOnStrand{}, boost::asio::use_awaitable, std::move(strand), std::move(task));
    co_await std::move(spawned);
  } else {
    auto held = internal::held_value(std::move(task));
    auto spawned = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                               void(std::exception_ptr, std::optional<T>)>(
        internal::InitiateOnStrand{}, boost::asio::use_awaitable, std::move(strand), std::move(held));
    co_return std::move(*co_await std::move(spawned));
  }
}

namespace internal {
// A description of an exception that escaped a task, for error messages.
std::string describe_exception(const std::exception_ptr& error);
// Logs an exception that ended `where` (a handler, a piece of blocking work) with nobody to take it.
void report_escaped_exception(std::string_view where, const std::exception_ptr& error);
}  // namespace internal

template <typename T>
boost::asio::awaitable<void> Runtime::run_and_keep(boost::asio::awaitable<T> task,
                                                   std::shared_ptr<Outcome<T>> outcome) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    outcome->result.emplace(boost::outcome_v2::success());
  } else {
    // Explicit: when T is itself a Result, both sides of Result<T> would take its error.
    outcome->result.emplace(boost::outcome_v2::success(co_await std::move(task)));
  }
}

template <typename T>
Result<T> Runtime::run(boost::asio::awaitable<T> task) {
  assert(!context_.get_executor().running_in_this_thread() && "Runtime::run would wait for itself");
  auto outcome = std::make_shared<Outcome<T>>();
  boost::asio::co_spawn(
      context_, run_and_keep(std::move(task), outcome), [this, outcome](std::exception_ptr error) {
        if (error) {
          outcome->result.emplace(boost::outcome_v2::failure(
              make_error("the task ended with an exception: {}", internal::describe_exception(error))));
        }
        finish(outcome->done);
      });
  if (!wait_until_done(outcome->done)) {
    return boost::outcome_v2::failure(Error("the runtime stopped before the task finished"));
  }
  return std::move(*outcome->result);
}

}  // namespace tav::async
