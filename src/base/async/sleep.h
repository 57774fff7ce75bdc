// Pauses and polls on an injected clock.
//
//   co_await async::sleep_for(clock, kSettle);
//   const auto look = [&]() -> asio::awaitable<std::optional<Page>> {
//     co_return find_page();  // none: not yet
//   };
//   auto seen = co_await async::poll_until(clock, deadline, kPoll, look);
//   if (!seen) { /* the deadline passed without it */ }
//
// On the system's clock a sleep is a steady timer of the caller's executor; on a `time::ManualClock`
// it ends when the test advances the clock to its instant, so a wait of minutes is one call in a test.
//
// Cancellation: a sleep follows its coroutine's cancellation slot and then ends early, as an elapsed
// one would; the caller's next look decides. `poll_until` stops after the look it is in.
//
// Every pause that is not cut to nothing is logged at debug level under `tav_base::async::sleep`
// with the place of its caller (the poll's caller for the pauses of `poll_until`), so that a run's
// timeline names each wait that is a fixed pause rather than an event.
#pragma once

#include <chrono>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/time/clock.h"

namespace tav::async {

// Returns once `clock`'s monotonic reading has reached `at` (at once when it has).
boost::asio::awaitable<void> sleep_until(const time::Clock& clock, time::MonotonicInstant at,
                                         std::source_location where = std::source_location::current());

// Returns once `pause` has passed on `clock` (at once for none or less).
boost::asio::awaitable<void> sleep_for(const time::Clock& clock, std::chrono::nanoseconds pause,
                                       std::source_location where = std::source_location::current());

// `sleep_for`, then whether the caller goes on: false when its coroutine was asked to stop, before
// the pause or during it. The loops of a service end on that answer.
//
//   if (!co_await async::sleep_unless_stopped(*clock, kRetryWait)) co_return;
boost::asio::awaitable<bool> sleep_unless_stopped(
    const time::Clock& clock, std::chrono::nanoseconds pause,
    std::source_location where = std::source_location::current());

namespace internal {
// Logs one pause of `kind` ("sleep" or "poll") at debug level; nothing on Windows.
void note_pause(std::string_view kind, std::chrono::nanoseconds pause, const std::source_location& where);
// `sleep_until` without the log line.
boost::asio::awaitable<void> wait_until(const time::Clock& clock, time::MonotonicInstant at);
// `clock`'s monotonic reading moved on by `pause`, held at the end of the clock's range when a long
// pause would take it past (a pause that long never ends).
time::MonotonicInstant instant_after(const time::Clock& clock, std::chrono::nanoseconds pause);

template <typename T>
struct PolledValue;
template <typename T>
struct PolledValue<boost::asio::awaitable<std::optional<T>>> {
  using type = T;
};
}  // namespace internal

// Looks at once, then again every `pause` until a look gives a value or `deadline` has passed on
// `clock`: the value, or none when the deadline passed first. The last pause is cut to the deadline,
// where one more look is taken, so a wait of any length looks at its end. `look` is called as
// `look()` and gives `asio::awaitable<std::optional<T>>`, none meaning "not yet".
template <typename Look>
auto poll_until(const time::Clock& clock, time::MonotonicInstant deadline, std::chrono::nanoseconds pause,
                Look look, std::source_location where = std::source_location::current())
    -> boost::asio::awaitable<
        std::optional<typename internal::PolledValue<std::invoke_result_t<Look&>>::type>> {
  for (;;) {
    auto seen = co_await look();
    if (seen) co_return seen;
    const time::MonotonicInstant now = clock.monotonic_now();
    if (now >= deadline) co_return std::nullopt;
    const std::chrono::nanoseconds left = deadline - now;
    const std::chrono::nanoseconds next = left < pause ? left : pause;
    internal::note_pause("poll", next, where);
    co_await internal::wait_until(clock,
                                  now + std::chrono::duration_cast<time::MonotonicInstant::duration>(next));
  }
}

}  // namespace tav::async
