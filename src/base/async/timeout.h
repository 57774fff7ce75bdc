// A time limit for one awaitable: a race of the operation against a sleep on a clock.
//
//   auto answer = co_await with_timeout(*control.clock(), read_answer(), kAnswerTimeout);
//   auto reply = co_await with_timeout(read_reply(), kReplyTimeout);  // on the system's clock
//   auto page = co_await with_deadline(*control.clock(), load_page(), control.deadline());
//   if (!answer) { /* answer.error() == asio::error::timed_out */ }
//
// A wait bounded by a deadline takes the deadline itself (`with_deadline`), not the time left until
// it: on a manual clock that a test advances, a limit read as "time left" before the advance would
// be counted again from after it, and the wait would end past the deadline, or never.
//
// Cancellation: whichever side loses is cancelled through its cancellation slot (terminal
// cancellation), and `with_timeout` returns only after the loser has finished, so nothing is left
// running. An operation that ignores cancellation therefore holds `with_timeout` until it ends by
// itself. When the caller cancels `with_timeout` itself, both sides are cancelled and the result is
// the operation's own value if it finished first, else `operation_aborted`.
//
// Exceptions: an operation that throws ends its race at once, and its exception reaches the caller
// as itself, not as a time-out (Asio's `||` waits for one side to succeed, and would have waited
// for the limit and dropped the exception). When the caller has cancelled the race, what the
// operation throws on its way out is that cancellation: `operation_aborted`.
//
// Time: the limit is a sleep on the given clock (`async::sleep_until`): on the system's clock a steady
// timer, on a `time::ManualClock` a wake-up that the test's `advance` calls, so a limit of minutes
// passes in one call. A limit too large for the clock means no limit; a limit of zero or less expires
// at once, though an operation that completes without waiting may still win.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/io_result.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/time/clock.h"

namespace tav::async {

namespace internal {

// How a timed operation ended: its value, or what it threw. The operation's side of the race ends
// either way, so that an exception ends the race rather than leaving it to the limit.
template <typename T>
struct Settled {
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr thrown;
};

// Runs the operation to its end and keeps how it ended in `ended`, which the caller holds: the race
// returns only once both of its sides have ended.
template <typename T>
boost::asio::awaitable<void> settle(boost::asio::awaitable<T> operation, Settled<T>& ended) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      ended.value.emplace();
    } else {
      ended.value.emplace(co_await std::move(operation));
    }
  } catch (...) {
    ended.thrown = std::current_exception();
  }
}

// The race of a settling operation against `at` on `clock`, on a strand of its own. One definition
// serves every operation's type: the race's Asio machinery (the parallel group, the hand-over to the
// strand) is most of what a timed call costs to compile. No error: the operation's side ended, and
// `thrown` (which it writes) holds what it threw, if anything. Otherwise `timed_out`, or
// `operation_aborted` when the race was cancelled from outside; an operation that throws once so
// cancelled counts as cancelled.
boost::asio::awaitable<boost::system::error_code> race_until(const time::Clock& clock,
                                                             boost::asio::awaitable<void> settling,
                                                             const std::exception_ptr& thrown,
                                                             time::MonotonicInstant at);

}  // namespace internal

// The operation's value, or `timed_out` when `at` came first on `clock` (`operation_aborted` when
// the race itself was cancelled from outside).
template <typename T>
boost::asio::awaitable<IoResult<T>> with_deadline(const time::Clock& clock,
                                                  boost::asio::awaitable<T> operation,
                                                  time::MonotonicInstant at) {
  static_assert(
      !std::is_same_v<T, boost::system::error_code>,
      "an operation that returns a bare error code cannot be told from a timeout; return IoResult<void>");
  internal::Settled<T> ended;
  const boost::system::error_code error =
      co_await internal::race_until(clock, internal::settle(std::move(operation), ended), ended.thrown, at);
  if (error) co_return boost::outcome_v2::failure(error);
  // Rethrown here, outside every catch: the exception reaches the caller as itself.
  if (ended.thrown) std::rethrow_exception(ended.thrown);
  if (!ended.value)
    co_return boost::outcome_v2::failure(boost::system::error_code(boost::asio::error::operation_aborted));
  // Explicit: when T is itself a Result over error codes, both sides would take an error code.
  if constexpr (std::is_void_v<T>) {
    co_return boost::outcome_v2::success();
  } else {
    co_return boost::outcome_v2::success(std::move(*ended.value));
  }
}

// The same with a limit counted from the call, not from when the race starts on its strand.
template <typename T>
boost::asio::awaitable<IoResult<T>> with_timeout(const time::Clock& clock,
                                                 boost::asio::awaitable<T> operation,
                                                 std::chrono::nanoseconds limit) {
  return with_deadline(clock, std::move(operation), internal::instant_after(clock, limit));
}

// The same on the system's clock, for limits that belong to no run (a protocol's own bound).
template <typename T>
boost::asio::awaitable<IoResult<T>> with_timeout(boost::asio::awaitable<T> operation,
                                                 std::chrono::steady_clock::duration limit) {
  return with_timeout(time::system_clock(), std::move(operation), limit);
}

}  // namespace tav::async
