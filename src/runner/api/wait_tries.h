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
// A try may run `kMinTryTime` past the deadline when it starts too late to have that long before
// it (a time-out of 0, the look that a wait takes at its deadline, a run nearly over): every wait
// looks at least once, and its last look can still see what it waits for. A wait thus ends no
// later than `kMinTryTime` after its deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <source_location>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/time/clock.h"

namespace tav::runner::api {

// How long every try of a wait may take, also past the wait's deadline.
inline constexpr std::chrono::seconds kMinTryTime{1};

// The instant by which a try of a wait that ends at `deadline` must have its answer: the later of
// the deadline and now + `kMinTryTime`.
inline time::MonotonicInstant try_deadline(const time::Clock& clock, time::MonotonicInstant deadline) {
  return std::max(deadline, clock.monotonic_now() + kMinTryTime);
}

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
