// The tries of a wait, each bounded by the wait's own deadline: a wait ends at its time-out whatever
// the browser does with the commands of a try. A try that is not answered in time is cancelled and
// counts as a failed try; the answer of its command, should one still come, finds nothing waiting
// and is dropped.
//
//   for (;;) {
//     const auto until = api::try_deadline(clock, deadline);
//     auto url = co_await api::answered_by(clock, surface.current_url(), until);
//     if (!url) { /* no answer in time: a failed try */ }
//     ...
//   }
//   auto seen = co_await api::poll_tries(clock, deadline, kPoll, look);  // the same for a poll
//
// A try waits for its answer at most half of what is left of its wait, and at least `kMinTryTime`:
// one answer that the browser loses (a picture asked for while the page reloads) gives way to a new
// try within the time-out instead of holding the whole wait. A try may run `kMinTryTime` past the
// deadline when it starts too late to have that long before it (a time-out of 0, the look that a
// wait takes at its deadline, a run nearly over): every wait looks at least once, and its last look
// can still see what it waits for. A wait thus ends no later than `kMinTryTime` after its deadline.
// A wait none of whose tries was answered says so (`no_answer_text`), not what it would have seen,
// and its message names the time it was given (`asked_seconds`).
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/time/clock.h"

namespace tav::runner::api {

// How long every try of a wait may take, also past the wait's deadline.
inline constexpr std::chrono::seconds kMinTryTime{1};

// The share of what is left of a wait that one try may wait for its answer.
inline constexpr int kTryShareDivisor = 2;

// The instant by which a try of a wait that ends at `deadline` must have its answer: now + half of
// the time left, or now + `kMinTryTime` when that is later.
inline time::MonotonicInstant try_deadline(const time::Clock& clock, time::MonotonicInstant deadline) {
  const time::MonotonicInstant now = clock.monotonic_now();
  using Duration = time::MonotonicInstant::duration;
  const Duration share = deadline > now ? (deadline - now) / kTryShareDivisor : Duration(0);
  return now + std::max<Duration>(share, kMinTryTime);
}

// The instant by which the one command that a step sends after its wait must be answered: the
// step's deadline, or `kMinTryTime` from now when that is later.
inline time::MonotonicInstant command_deadline(const time::Clock& clock, time::MonotonicInstant deadline) {
  return std::max(deadline, clock.monotonic_now() + kMinTryTime);
}

// What a wait saw when none of its tries was answered in time, on a page or on a desktop.
inline std::string_view no_answer_text(bool browser) {
  return browser ? "the page did not answer" : "the desktop did not answer";
}

// The time a wait that began at `started` was given until `deadline`, in seconds with one decimal
// ("2.0"; "0.0" for a deadline already past): what a wait's message says it waited. Its last try
// may run past the deadline (up to `kMinTryTime`), and a page that does not answer makes it do so,
// but the script asked for the time-out, not for what the tries took.
std::string asked_seconds(time::MonotonicInstant started, time::MonotonicInstant deadline);

// What `part` of a try answers, or none when it has not answered by `until` on `clock`: the try has
// then failed, whatever its browser commands do after.
template <typename T>
boost::asio::awaitable<std::optional<T>> answered_by(const time::Clock& clock, boost::asio::awaitable<T> part,
                                                     time::MonotonicInstant until) {
  auto answered = co_await async::with_deadline(clock, std::move(part), until);
  if (!answered) co_return std::nullopt;
  co_return std::move(answered).value();
}

// `async::poll_until` with each look bounded by `try_deadline`: a look that is not answered by then
// gives "not yet", and the poll goes on to its deadline as after any miss.
template <typename Look>
auto poll_tries(const time::Clock& clock, time::MonotonicInstant deadline, std::chrono::nanoseconds pause,
                Look look, std::source_location where = std::source_location::current())
    -> decltype(async::poll_until(clock, deadline, pause, std::move(look), where)) {
  auto bounded = [&clock, deadline, &look]() -> decltype(look()) {
    auto tried = co_await answered_by(clock, look(), try_deadline(clock, deadline));
    if (!tried) co_return std::nullopt;
    co_return std::move(*tried);
  };
  co_return co_await async::poll_until(clock, deadline, pause, bounded, where);
}

}  // namespace tav::runner::api
