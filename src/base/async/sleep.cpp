#include "base/async/sleep.h"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/notify.h"

namespace tav::async {

namespace asio = boost::asio;

namespace internal {

asio::awaitable<void> wait_until(const time::Clock& clock, time::MonotonicInstant at) {
  if (const auto* manual = dynamic_cast<const time::ManualClock*>(&clock)) {
    // Shared with the clock, which may call the wake-up after this sleep was cancelled and is gone.
    auto woken = std::make_shared<Notify>();
    manual->wake_at(at, [woken] { woken->notify(); });
    (void)co_await woken->wait();
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace internal

asio::awaitable<void> sleep_until(const time::Clock& clock, time::MonotonicInstant at,
                                  std::source_location where) {
  const auto left = at - clock.monotonic_now();
  if (left > time::MonotonicInstant::duration::zero()) internal::note_pause("sleep", left, where);
  co_await internal::wait_until(clock, at);
}

asio::awaitable<void> sleep_for(const time::Clock& clock, std::chrono::nanoseconds pause,
                                std::source_location where) {
  if (pause <= std::chrono::nanoseconds::zero()) co_return;
  internal::note_pause("sleep", pause, where);
  const time::MonotonicInstant at =
      clock.monotonic_now() + std::chrono::duration_cast<time::MonotonicInstant::duration>(pause);
  co_await internal::wait_until(clock, at);
}

}  // namespace tav::async
