// A set of tasks that the service owns: dropping the set (or `abort_all`) cancels every task still
// in it. Each task runs on a strand of its own, where its cancellation is delivered, so a task can
// be cancelled from any thread. A task that ends by an exception other than its cancellation is
// logged with the set's target; nothing is rethrown.
//
// Also the service's waits: `wait_for` sleeps on the runtime's monotonic timer and follows the
// caller's cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tav::agent {

class TaskSet {
 public:
  explicit TaskSet(boost::asio::any_io_executor executor);
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();

  // Starts `task` (named for the log) in the set.
  void spawn(std::string name, boost::asio::awaitable<void> task);
  // Cancels every task in the set; the set stays usable.
  void abort_all();
  // Tasks not yet ended; a snapshot for tests.
  std::size_t size() const;

 private:
  struct Task;
  struct State {
    mutable std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
    std::uint64_t next_id = 0;
  };
  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

// Sleeps for `duration` (negative: not at all) on the steady timer. False when it was cancelled.
boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration duration);

// True once the calling task was asked to stop: a request that failed then failed because of the
// stop, and is no failure worth a line in the log.
boost::asio::awaitable<bool> stop_requested();

namespace task_set_internal {

// Optional only because a spawned coroutine's value must have a default; it always holds one.
template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

}  // namespace task_set_internal

// Runs `operation` to its end whatever the caller's cancellation, which then takes effect at the
// caller's next wait. For work that must not stop halfway when its loop is cancelled, such as
// closing and releasing sessions already taken out of their table.
template <typename T>
boost::asio::awaitable<T> run_to_end(boost::asio::awaitable<T> operation) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // No slot: nothing of the caller's cancellation is handed to the operation.
  if constexpr (std::is_void_v<T>) {
    co_await boost::asio::co_spawn(
        executor, std::move(operation),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  } else {
    auto wrapped = task_set_internal::as_optional(std::move(operation));
    auto value = co_await boost::asio::co_spawn(
        executor, std::move(wrapped),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    co_return std::move(*value);
  }
}

}  // namespace tav::agent
