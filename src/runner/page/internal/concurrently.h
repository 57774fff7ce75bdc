// Runs a group of awaitables side by side on the caller's executor and waits for all of them, for
// DevTools commands that do not depend on each other (the browser answers them in any order).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tav::runner::page::internal {

template <typename T>
boost::asio::awaitable<void> fill_slot(boost::asio::awaitable<T> task, std::optional<T>& slot) {
  slot.emplace(co_await std::move(task));
}

// Every task's value, in the order of `tasks` (not of completion). A slot stays empty only when its
// task ended without a value: the group was cancelled, or the task threw.
template <typename T>
boost::asio::awaitable<std::vector<std::optional<T>>> concurrently(
    std::vector<boost::asio::awaitable<T>> tasks) {
  namespace asio = boost::asio;
  std::vector<std::optional<T>> slots(tasks.size());
  if (tasks.empty()) co_return slots;
  const auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(tasks.size());
  for (std::size_t at = 0; at < tasks.size(); ++at) {
    operations.push_back(
        asio::co_spawn(executor, fill_slot(std::move(tasks[at]), slots[at]), asio::deferred));
  }
  (void)co_await asio::experimental::make_parallel_group(std::move(operations))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_return slots;
}

}  // namespace tav::runner::page::internal
