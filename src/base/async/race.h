// A race of awaitables on a strand of its own: the first to end wins, the others are cancelled and
// have ended before the race returns.
//
//   auto raced = co_await async::race(sleep_for(clock, delay), watch_desktop(engines));
//   if (raced.index() == 1) { /* the watch ended first */ }
//
// The value is a variant with one alternative per operation, in their order (`std::monostate` for
// one that gives nothing); its index names the winner. Use this, not Asio's `||`, in code that may
// run on the multi-threaded runtime: Asio's parallel group (1.26) crashes when its sides end at the
// same moment on two threads, and on a strand they never do. The strand is made over the caller's
// executor, so a caller that already runs on a strand keeps its sides there too. The caller's
// cancellation reaches every side (`on_strand`).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/runtime.h"

namespace tav::async {

namespace internal {

template <typename T>
using RaceAlternative = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename... T>
boost::asio::awaitable<std::variant<RaceAlternative<T>...>> race_here(
    boost::asio::awaitable<T>... operations) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = (... || std::move(operations));
  // Asio flattens a variant on the left of `||`: a first operation that gives a variant of its own
  // would lose its shape.
  static_assert(std::is_same_v<typename decltype(raced)::value_type, std::variant<RaceAlternative<T>...>>,
                "a raced operation gives a variant: wrap its value in a struct");
  co_return co_await std::move(raced);
}

}  // namespace internal

template <typename... T>
boost::asio::awaitable<std::variant<internal::RaceAlternative<T>...>> race(
    boost::asio::awaitable<T>... operations) {
  static_assert(sizeof...(T) >= 2, "a race needs two operations");
  const auto executor = co_await boost::asio::this_coro::executor;
  auto raced = internal::race_here(std::move(operations)...);
  co_return co_await on_strand(boost::asio::make_strand(executor), std::move(raced));
}

}  // namespace tav::async
