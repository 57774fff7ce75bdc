// Detached tasks that say how they ended.
//
//   async::spawn_logged(executor, serve(state), "guard proxy accept loop");
//
// A task spawned with `asio::detached` or an empty completion ends without a trace: a crash of the
// browser's standard-error reader or a proxy connection that stopped early leaves nothing in the log.
// `spawn_logged` runs the task on `executor` and logs its end under the target
// "tav_base::async::tasks": finished (debug), cancelled (debug: an "operation aborted" error, as a
// cancelled wait throws, or any exception once the task's cancellation was asked for), ended by
// another exception (error, with its text), or dropped unfinished
// when its runtime stopped first (debug). The name says which task; it must not hold a secret.
//
// A caller that must act on the end as well (forget the task, clear a flag) passes `on_end`, which
// is called with the task's exception (none when it finished) after the log line. A cancellation
// slot bound to `on_end` (`asio::bind_cancellation_slot`) is the task's, so the caller can still
// cancel it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

namespace tav::async {

namespace internal {

// How a logged task ended, kept by the task's frame and its completion.
class TaskEnd {
 public:
  explicit TaskEnd(std::string name) : name_(std::move(name)) {}
  TaskEnd(const TaskEnd&) = delete;
  TaskEnd& operator=(const TaskEnd&) = delete;
  // Logs the drop of a task whose frame goes without its having finished.
  ~TaskEnd();

  void finished();
  // The task was cancelled before it ended by an exception: that exception is its cancellation.
  void cancel_requested() { cancel_requested_ = true; }
  void threw(const std::exception_ptr& error);

 private:
  std::string name_;
  bool ended_ = false;
  bool cancel_requested_ = false;
};

template <typename T>
boost::asio::awaitable<void> run_noting_end(boost::asio::awaitable<T> task, std::shared_ptr<TaskEnd> end) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      (void)co_await std::move(task);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Whatever a cancelled task throws on its way out (a parallel group's "multiple exceptions", a
    // library's own error for the aborted wait) is the end its canceller asked for.
    const boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) end->cancel_requested();
    std::rethrow_exception(failure);
  }
  end->finished();
}

}  // namespace internal

// Runs `task` detached on `executor`; its value, if any, is dropped.
template <typename T, typename Executor>
void spawn_logged(const Executor& executor, boost::asio::awaitable<T> task, std::string name) {
  auto end = std::make_shared<internal::TaskEnd>(std::move(name));
  boost::asio::co_spawn(executor, internal::run_noting_end(std::move(task), end),
                        [end](const std::exception_ptr& error) {
                          if (error) end->threw(error);
                        });
}

// As above, then `on_end(error)`; `on_end` is called once, on the task's executor.
template <typename T, typename Executor, typename OnEnd>
void spawn_logged(const Executor& executor, boost::asio::awaitable<T> task, std::string name, OnEnd on_end) {
  auto end = std::make_shared<internal::TaskEnd>(std::move(name));
  auto slot = boost::asio::get_associated_cancellation_slot(on_end);
  boost::asio::co_spawn(executor, internal::run_noting_end(std::move(task), end),
                        boost::asio::bind_cancellation_slot(
                            slot, [end, on_end = std::move(on_end)](const std::exception_ptr& error) mutable {
                              if (error) end->threw(error);
                              on_end(error);
                            }));
}

}  // namespace tav::async
