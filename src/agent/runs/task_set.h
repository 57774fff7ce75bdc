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
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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

}  // namespace tav::agent
