// Runs a group of awaitables side by side and waits for all of them, for DevTools commands that do
// not depend on each other (the browser answers them in any order).
//
// The sides run on the caller's strand: a run's reads share its state with the run's other tasks,
// which all keep to the run's strand, and Asio's parallel group must not see two sides finish at
// once on two threads of the pool. A caller on no strand (a read outside a run) gets a strand of
// its own for the group.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"

namespace tav::runner::page::internal {

template <typename T>
boost::asio::awaitable<void> fill_slot(boost::asio::awaitable<T> task, std::optional<T>& slot) {
  slot.emplace(co_await std::move(task));
}

inline bool is_strand(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  return executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

// The group itself, on the strand it was spawned on.
template <typename T>
boost::asio::awaitable<std::vector<std::optional<T>>> run_group(
    std::vector<boost::asio::awaitable<T>> tasks) {
  namespace asio = boost::asio;
  std::vector<std::optional<T>> slots(tasks.size());
  const auto strand = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(strand, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(tasks.size());
  for (std::size_t at = 0; at < tasks.size(); ++at) {
    operations.push_back(asio::co_spawn(strand, fill_slot(std::move(tasks[at]), slots[at]), asio::deferred));
  }
  (void)co_await asio::experimental::make_parallel_group(std::move(operations))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  co_return slots;
}

// Every task's value, in the order of `tasks` (not of completion). A slot stays empty only when its
// task ended without a value: the group was cancelled, or the task threw.
template <typename T>
boost::asio::awaitable<std::vector<std::optional<T>>> concurrently(
    std::vector<boost::asio::awaitable<T>> tasks) {
  if (tasks.empty()) co_return std::vector<std::optional<T>>{};
  const auto executor = co_await boost::asio::this_coro::executor;
  if (is_strand(executor)) co_return co_await run_group(std::move(tasks));
  co_return co_await async::on_strand(async::task_strand(executor), run_group(std::move(tasks)));
}

}  // namespace tav::runner::page::internal
