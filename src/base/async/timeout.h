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
#include <boost/asio/experimental/awaitable_operators.hpp>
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

template <typename T>
boost::asio::awaitable<Settled<T>> settled(boost::asio::awaitable<T> operation) {
  Settled<T> ended;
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
  co_return ended;
}

// The race's outcome, or the operation's exception, which the caller rethrows outside every catch
// of its own. Optional only because a spawned coroutine's value must have a default.
template <typename T>
struct RaceEnd {
  std::optional<IoResult<T>> outcome;
  std::exception_ptr thrown;
};

template <typename T>
boost::asio::awaitable<RaceEnd<T>> race_clock(const time::Clock& clock, boost::asio::awaitable<T> operation,
                                              time::MonotonicInstant at) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  namespace outcome = boost::outcome_v2;
  RaceEnd<T> end;
  try {
    auto settling = settled(std::move(operation));
    // The bound is no pause of the run's, so it stays out of the pause log.
    auto winner = co_await (std::move(settling) || wait_until(clock, at));
    // A sleep ends alike when its instant comes and when it is cancelled, and an operation that
    // is cancelled may throw: the race's own cancellation tells these apart.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    if (winner.index() == 0) {
      Settled<T>& ended = std::get<0>(winner);
      if (!ended.thrown) {
        // Explicit: when T is itself a Result over error codes, both sides would take an error code.
        if constexpr (std::is_void_v<T>) {
          end.outcome.emplace(outcome::success());
        } else {
          end.outcome.emplace(outcome::success(std::move(*ended.value)));
        }
        co_return end;
      }
      if (!cancelled) {
        end.thrown = ended.thrown;
        co_return end;
      }
    }
    end.outcome.emplace(outcome::failure(
        boost::system::error_code(cancelled ? asio::error::operation_aborted : asio::error::timed_out)));
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    end.outcome.emplace(outcome::failure(error.code()));
  }
  co_return end;
}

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
  namespace asio = boost::asio;
  // The race runs on a strand of its own. Asio's parallel group (1.26) crashes when its two sides
  // finish at the same moment on two threads of the pool and the caller goes straight on to its next
  // race; on a strand the two sides never finish at once. The caller's cancellation reaches the race
  // through `on_strand`, which also holds when it arrives as the race ends.
  const auto executor = co_await asio::this_coro::executor;
  std::exception_ptr thrown;
  try {
    auto race = internal::race_clock(clock, std::move(operation), at);
    auto raced = co_await on_strand(asio::make_strand(executor), std::move(race));
    if (!raced.thrown) co_return std::move(*raced.outcome);
    thrown = raced.thrown;
  } catch (const boost::system::system_error& error) {
    co_return boost::outcome_v2::failure(error.code());
  }
  std::rethrow_exception(thrown);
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
