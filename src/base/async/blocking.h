// The one pool for work that blocks: file reads and removals, image shrinking, PDF reading. Such
// work must not hold a thread of the runtime, which the browser and the network need.
//
//   auto text = co_await async::run_blocking([bytes = std::move(bytes)] { return read(bytes); });
//   if (!text) { /* the caller was cancelled first */ }
//
// The pool belongs to the execution context of the caller's executor (a service of it, made on
// first use) and is joined when that context is destroyed, before anything else of the context
// goes: no thread of it outlives the runtime or what the runtime owns. Its work must therefore be
// bounded (every file operation here is), and must not wait for the runtime itself.
//
// Cancellation: the waiter follows its coroutine's cancellation slot and gets none; the work itself
// cannot be interrupted and runs to its end, its value dropped.
//
// Exceptions: one that `run_blocking`'s work throws (a library's check, a failed allocation, a
// filesystem error) is thrown again in the waiter, where it ends that task as any of its own would;
// one that escapes work given to `post` is logged and the pool goes on with the next.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/notify.h"

namespace tav::async {

class BlockingPool final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static boost::asio::execution_context::id id;

  // Reads are few and each is bounded; four threads keep one slow removal or file from delaying the rest.
  static constexpr std::size_t kThreads = 4;

  explicit BlockingPool(boost::asio::execution_context& context);
  ~BlockingPool() override;

  // Runs `work` on a thread of the pool.
  void post(std::function<void()> work);

  // Waits for the work posted so far and ends the threads; later work runs on the caller's thread.
  void join();

 private:
  void shutdown() override;

  struct Threads;
  std::unique_ptr<Threads> threads_;
};

// The pool of `executor`'s execution context.
template <typename Executor>
BlockingPool& blocking_pool(const Executor& executor) {
  return boost::asio::use_service<BlockingPool>(
      boost::asio::query(executor, boost::asio::execution::context));
}

// Runs `work()` on the blocking pool of the caller's context and resumes the caller on its own
// executor with the value; none when the caller was cancelled first.
template <typename Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work>>> run_blocking(Work work) {
  using Value = std::invoke_result_t<Work>;
  struct Shared {
    std::optional<Value> value;  // written before `done` is notified
    std::exception_ptr error;    // likewise, when the work threw instead
    Notify done;
  };
  auto shared = std::make_shared<Shared>();
  // Held by pointer: the pool takes copyable callables, and the work may own what cannot be copied.
  auto held = std::make_shared<Work>(std::move(work));
  const auto executor = co_await boost::asio::this_coro::executor;
  blocking_pool(executor).post([shared, held] {
    try {
      shared->value.emplace((*held)());
    } catch (...) {
      shared->error = std::current_exception();
    }
    shared->done.notify();
  });
  const auto finished = co_await shared->done.wait();
  if (!finished) co_return std::nullopt;
  if (shared->error) std::rethrow_exception(shared->error);
  co_return std::move(shared->value);
}

}  // namespace tav::async
