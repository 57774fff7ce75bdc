// Detached tasks that say how they ended.
//
//   async::spawn_logged(executor, serve(state), "guard proxy accept loop");
//
// A task spawned with `asio::detached` or an empty completion ends without a trace: a crash of the
// browser's standard-error reader or a proxy connection that stopped early leaves nothing in the log.
// `spawn_logged` runs the task on `executor` and logs its end under the target
// "tav_base::async::tasks": finished (debug), ended by an exception (error, with its text), or
// dropped unfinished when its runtime stopped first (debug). The name says which task; it must not
// hold a secret.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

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
  void threw(const std::exception_ptr& error);

 private:
  std::string name_;
  bool ended_ = false;
};

template <typename T>
boost::asio::awaitable<void> run_noting_end(boost::asio::awaitable<T> task, std::shared_ptr<TaskEnd> end) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    (void)co_await std::move(task);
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

}  // namespace tav::async
