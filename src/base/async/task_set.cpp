#include "base/async/task_set.h"

#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/spawn.h"

namespace tav::async {

namespace asio = boost::asio;

struct TaskSet::Task {
  explicit Task(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

TaskSet::TaskSet(asio::any_io_executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

TaskSet::~TaskSet() { abort_all(); }

void TaskSet::spawn(std::string name, asio::awaitable<void> task) {
  auto entry = std::make_shared<Task>(executor_);
  std::uint64_t id = 0;
  {
    std::lock_guard guard(state_->mutex);
    id = state_->next_id++;
    state_->tasks.emplace(id, entry);
  }
  std::weak_ptr<State> weak = state_;
  // The handler keeps the task's entry (and so its cancellation signal) alive, and lets go of it
  // only in a handler of its own: Asio still uses the signal's slot right after this one returns,
  // and the set itself may be gone by then. How the task ended is logged by `spawn_logged`.
  auto on_end = [weak, id, entry, executor = executor_](const std::exception_ptr&) {
    asio::post(executor, [weak, id, entry] {
      if (auto state = weak.lock()) {
        std::lock_guard guard(state->mutex);
        state->tasks.erase(id);
      }
    });
  };
  spawn_logged(entry->strand, std::move(task), std::move(name),
               asio::bind_cancellation_slot(entry->signal.slot(), std::move(on_end)));
}

void TaskSet::abort_all() {
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard guard(state_->mutex);
    for (auto& [id, task] : state_->tasks) tasks.push_back(task);
  }
  for (auto& task : tasks) {
    // Posted, also from the task's own strand: a set dropped by the end of one of its own tasks (the
    // last holder of the set's owner) cancels nothing in the middle of that task's own unwinding.
    asio::post(task->strand, [task] { task->signal.emit(asio::cancellation_type::terminal); });
  }
}

std::size_t TaskSet::size() const {
  std::lock_guard guard(state_->mutex);
  return state_->tasks.size();
}

asio::awaitable<bool> stop_requested() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace tav::async
