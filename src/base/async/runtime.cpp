/*
 * Starts the threads that share one io_context and carries a task's end back to the thread blocked
 * on it. `finish` sets a task's flag and `stop` sets `stopped_`, both under `mutex_`; either wakes
 * `wait_until_done` through the one condition variable. `stop` also makes the loop in `serve`
 * return, which lets the threads be joined.
 */
#include "base/async/runtime.h"

#include <cassert>
#include <exception>
#include <string>

#include <boost/asio/strand.hpp>

#include "base/async/internal/ignore_sigpipe.h"

namespace tav::async {

std::size_t Runtime::default_thread_count() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  // `hardware_concurrency` may give 0 when the count is unknown: 0 and 1 become 2, while 8 stays
  // 8.
  return hardware < 2 ? 2 : hardware;
}

boost::asio::any_io_executor task_strand(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    // Recurses because the inner executor may itself be a strand; a strand over a strand would
    // still be serialised with the outer one's tasks.
    return task_strand(strand->get_inner_executor());
  }
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
    return asio::make_strand(strand->get_inner_executor());
  }
  return asio::make_strand(executor);
}

// The work guard keeps `run` from returning while nothing is queued.
Runtime::Runtime(std::size_t thread_count) : keep_running_(context_.get_executor()) {
  internal::ignore_sigpipe();
  if (thread_count == 0) thread_count = 1;
  threads_.reserve(thread_count);
  for (std::size_t index = 0; index < thread_count; ++index) {
    threads_.emplace_back([this] { serve(); });
  }
}

void Runtime::serve() {
  // Asio lets a handler's exception out of `run`, and `run` may be entered again after it.
  for (;;) {
    try {
      context_.run();
      return;
    } catch (...) {
      internal::report_escaped_exception("a handler on the runtime", std::current_exception());
    }
  }
}

Runtime::~Runtime() {
  assert(!context_.get_executor().running_in_this_thread() && "a Runtime destroyed on its own thread");
  stop();
}

void Runtime::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  finished_.notify_all();
  context_.stop();
  // A thread cannot join itself.
  if (context_.get_executor().running_in_this_thread()) return;
  const std::lock_guard lock(join_mutex_);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool Runtime::is_stopped() const {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

void Runtime::finish(bool& done) {
  {
    const std::lock_guard lock(mutex_);
    done = true;
  }
  finished_.notify_all();
}

bool Runtime::wait_until_done(const bool& done) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done || stopped_; });
  // Gives `done`, not `!stopped_`: a task that finished just as the runtime stopped still counts
  // as finished.
  return done;
}

// `error` must not be null; rethrowing is how its type is found.
std::string internal::describe_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace tav::async
