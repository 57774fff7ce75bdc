// Awaitables side by side on a strand of their own: a race, where the first to end wins and the
// others are cancelled, or a wait for all of them, where the first to fail cancels the others.
// Either way every side has ended before the call returns.
//
//   auto raced = co_await async::race(sleep_for(clock, delay), watch_desktop(engines));
//   if (raced.index() == 1) { /* the watch ended first */ }
//   auto [sent, applied] = co_await async::together(send_commands(), apply_emulation());
//
// Use these, never Asio's `||` and `&&` nor a parallel group of one's own: Asio's parallel group
// (1.26) frees what it still uses when two of its sides end at the same moment on two threads of
// the pool (the winner's cancellation reaches the loser as the loser lets go of its slot). On a
// strand they never end at once. A caller that already runs on a strand races there, with no
// strand of its own (which cost a hand-over there and back for each race); any other gets one made
// over its executor. The caller's cancellation reaches every side: on the caller's strand, where
// whoever cancels a task on a strand emits it (a task set does), or through `on_strand`.
//
// `race` gives a variant with one alternative per operation, in their order (`std::monostate` for
// one that gives nothing); its index names the winner. As with `||`, the winner is the first side to
// end without an exception: a side that throws leaves the race to the others, and when every side
// has thrown the race throws `multiple_exceptions` of the first to end.
//
// `together` gives a tuple of every operation's value, in their order (`std::monostate` for one that
// gives nothing), or nothing when no operation gives anything. As with `&&`, the first side to throw
// cancels the others; its exception reaches the caller as itself, or as `multiple_exceptions` of the
// first operation's when more than one side threw.
//
// The parallel group and the hand-over to the strand are compiled once (race.cpp); what each use
// instantiates is a small coroutine per operation that keeps its value.
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tav::async {

namespace internal {

template <typename T>
using RaceAlternative = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The index of the first side to end without an exception, once every side has ended (the others
// are cancelled at that moment), on a strand of its own over the caller's executor.
boost::asio::awaitable<std::size_t> first_to_succeed(std::vector<boost::asio::awaitable<void>> sides);
// The same in the caller's place, for a caller that runs on a strand of its race's own.
boost::asio::awaitable<std::size_t> first_to_succeed_here(std::vector<boost::asio::awaitable<void>> sides);
// Every side to its end, on a strand of its own over the caller's executor; the first side to throw
// cancels the others.
boost::asio::awaitable<void> all_succeed(std::vector<boost::asio::awaitable<void>> sides);

// Runs one side and keeps its value in `kept`, which the caller holds until every side has ended.
template <typename T>
boost::asio::awaitable<void> keep_value(boost::asio::awaitable<T> operation,
                                        std::optional<RaceAlternative<T>>& kept) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(operation);
    kept.emplace();
  } else {
    kept.emplace(co_await std::move(operation));
  }
}

template <typename... T>
using KeptValues = std::tuple<std::optional<RaceAlternative<T>>...>;

template <typename... T, std::size_t... I>
std::vector<boost::asio::awaitable<void>> keeping_sides(KeptValues<T...>& kept, std::index_sequence<I...>,
                                                        boost::asio::awaitable<T>... operations) {
  std::vector<boost::asio::awaitable<void>> sides;
  sides.reserve(sizeof...(T));
  (sides.push_back(keep_value(std::move(operations), std::get<I>(kept))), ...);
  return sides;
}

template <typename Raced, std::size_t I = 0, typename Kept>
Raced take_winner(std::size_t winner, Kept& kept) {
  if constexpr (I + 1 < std::tuple_size_v<Kept>) {
    if (winner != I) return take_winner<Raced, I + 1>(winner, kept);
  }
  return Raced(std::in_place_index<I>, std::move(*std::get<I>(kept)));
}

template <typename... T>
using Together = std::conditional_t<(std::is_void_v<T> && ...), void, std::tuple<RaceAlternative<T>...>>;

// Every side has ended without an exception here, so each has its value.
template <typename... T, std::size_t... I>
std::tuple<RaceAlternative<T>...> take_all(KeptValues<T...>& kept, std::index_sequence<I...>) {
  return std::tuple<RaceAlternative<T>...>(std::move(*std::get<I>(kept))...);
}

}  // namespace internal

template <typename... T>
boost::asio::awaitable<std::variant<internal::RaceAlternative<T>...>> race(
    boost::asio::awaitable<T>... operations) {
  static_assert(sizeof...(T) >= 2, "a race needs two operations");
  internal::KeptValues<T...> kept;
  auto sides = internal::keeping_sides<T...>(kept, std::index_sequence_for<T...>(), std::move(operations)...);
  const std::size_t winner = co_await internal::first_to_succeed(std::move(sides));
  co_return internal::take_winner<std::variant<internal::RaceAlternative<T>...>>(winner, kept);
}

template <typename... T>
boost::asio::awaitable<internal::Together<T...>> together(boost::asio::awaitable<T>... operations) {
  static_assert(sizeof...(T) >= 2, "together needs two operations");
  internal::KeptValues<T...> kept;
  auto sides = internal::keeping_sides<T...>(kept, std::index_sequence_for<T...>(), std::move(operations)...);
  co_await internal::all_succeed(std::move(sides));
  if constexpr (!std::is_void_v<internal::Together<T...>>) {
    co_return internal::take_all<T...>(kept, std::index_sequence_for<T...>());
  }
}

}  // namespace tav::async
