// A set of tasks that one owner keeps: dropping the set (or `abort_all`) cancels every task still
// in it. Each task runs on a strand of its own, where its cancellation is delivered, so a task can
// be cancelled from any thread. How a task ended is logged (`spawn_logged`); nothing is rethrown.
//
//   async::TaskSet tasks(executor);
//   tasks.spawn("monitor result upload", upload(client, shared));
//   ...
//   tasks.abort_all();  // or let `tasks` go
//
// Beside it, two helpers for the tasks of such a set: `stop_requested` (was the calling task asked
// to stop?) and `run_to_end` (work that must not stop halfway when its task is cancelled).
#pragma once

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

namespace tav::async {

class TaskSet {
 public:
  explicit TaskSet(boost::asio::any_io_executor executor);
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();

  // Starts `task` (named for the log; the name must not hold a secret) in the set.
  void spawn(std::string name, boost::asio::awaitable<void> task);
  // Cancels every task in the set; the set stays usable.
  void abort_all();
  // Tasks not yet ended; a snapshot for tests.
  std::size_t size() const;

 private:
  struct Task;
  // Shared with the tasks' completions, which may run after the set has gone; the mutex is held
  // for one insert, removal or copy, never across a wait.
  struct State {
    mutable std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
    std::uint64_t next_id = 0;
  };
  boost::asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

// True once the calling task was asked to stop: a request that failed then failed because of the
// stop, and is no failure worth a line in the log.
boost::asio::awaitable<bool> stop_requested();

namespace internal {

// Optional only because a spawned coroutine's value must have a default; it always holds one.
template <typename T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> operation) {
  co_return co_await std::move(operation);
}

}  // namespace internal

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
    auto wrapped = internal::as_optional(std::move(operation));
    auto value = co_await boost::asio::co_spawn(
        executor, std::move(wrapped),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
    co_return std::move(*value);
  }
}

}  // namespace tav::async
