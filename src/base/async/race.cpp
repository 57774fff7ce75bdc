#include "base/async/race.h"

#include <cstddef>
#include <exception>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/io_context.hpp>
// NOLINTNEXTLINE(portability-restrict-system-includes): the one place that makes parallel groups
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/runtime.h"

namespace tav::async::internal {
namespace {

namespace asio = boost::asio;

using SpawnedSide = decltype(asio::co_spawn(std::declval<asio::any_io_executor>(),
                                            std::declval<asio::awaitable<void>>(), asio::deferred));

// The sides spawned on the caller's executor, which must be a strand: there their ends, and the
// cancellations that the group sends between them, come one at a time.
std::vector<SpawnedSide> spawned_here(const asio::any_io_executor& strand,
                                      std::vector<asio::awaitable<void>> sides) {
  std::vector<SpawnedSide> spawned;
  spawned.reserve(sides.size());
  for (auto& side : sides) spawned.push_back(asio::co_spawn(strand, std::move(side), asio::deferred));
  return spawned;
}

asio::awaitable<void> all_succeed_here(std::vector<asio::awaitable<void>> sides) {
  const auto strand = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(spawned_here(strand, std::move(sides)));
  auto [order, thrown] =
      co_await std::move(group).async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  (void)order;
  // As Asio's `&&`: one exception reaches the caller as itself, several as the first operation's.
  std::exception_ptr first;
  bool several = false;
  for (const auto& one : thrown) {
    if (!one) continue;
    several = first != nullptr;
    if (!first) first = one;
  }
  if (several) throw asio::multiple_exceptions(first);
  if (first) std::rethrow_exception(first);
}

// A caller that runs on a strand races there: its sides come one at a time on it as they would on a
// strand of their own, and a strand of their own cost a hand-over there and back for every race
// (more than half of a race's time, and the page's event loop races for each event it takes).
bool is_strand(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

}  // namespace

asio::awaitable<std::size_t> first_to_succeed_here(std::vector<asio::awaitable<void>> sides) {
  const auto strand = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(spawned_here(strand, std::move(sides)));
  auto [order, thrown] =
      co_await std::move(group).async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  // As Asio's `||`: the first to end without an exception wins, and when every side threw, the first
  // to end gives the exception.
  for (const std::size_t side : order) {
    if (!thrown[side]) co_return side;
  }
  throw asio::multiple_exceptions(thrown[order.front()]);
}

asio::awaitable<std::size_t> first_to_succeed(std::vector<asio::awaitable<void>> sides) {
  const auto executor = co_await asio::this_coro::executor;
  auto racing = first_to_succeed_here(std::move(sides));
  if (is_strand(executor)) co_return co_await std::move(racing);
  co_return co_await on_strand(asio::make_strand(executor), std::move(racing));
}

asio::awaitable<void> all_succeed(std::vector<asio::awaitable<void>> sides) {
  const auto executor = co_await asio::this_coro::executor;
  auto waiting = all_succeed_here(std::move(sides));
  if (is_strand(executor)) {
    co_await std::move(waiting);
  } else {
    co_await on_strand(asio::make_strand(executor), std::move(waiting));
  }
}

}  // namespace tav::async::internal
