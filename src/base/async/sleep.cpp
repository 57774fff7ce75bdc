#include "base/async/sleep.h"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/notify.h"

namespace tav::async {

namespace asio = boost::asio;

namespace {

// Takes a sleep's wake-up off the manual clock however the sleep ends, so that a cancelled sleep
// is no longer counted among the clock's sleepers (nothing for one that was woken).
struct SleepWakeForget {
  SleepWakeForget(const time::ManualClock& clock, std::uint64_t wake) : clock(clock), wake(wake) {}
  SleepWakeForget(const SleepWakeForget&) = delete;
  SleepWakeForget& operator=(const SleepWakeForget&) = delete;
  ~SleepWakeForget() { clock.forget(wake); }

  const time::ManualClock& clock;
  std::uint64_t wake;
};

}  // namespace

namespace internal {

asio::awaitable<void> wait_until(const time::Clock& clock, time::MonotonicInstant at) {
  if (const auto* manual = dynamic_cast<const time::ManualClock*>(&clock)) {
    // Shared with the clock, which may call the wake-up after this sleep was cancelled and is gone.
    auto woken = std::make_shared<Notify>();
    const SleepWakeForget forget(*manual, manual->wake_at(at, [woken] { woken->notify(); }));
    (void)co_await woken->wait();
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

time::MonotonicInstant instant_after(const time::Clock& clock, std::chrono::nanoseconds pause) {
  using Instant = time::MonotonicInstant;
  const Instant now = clock.monotonic_now();
  const auto step = std::chrono::duration_cast<Instant::duration>(pause);
  if (step > Instant::duration::zero() && step >= Instant::max() - now) return Instant::max();
  return now + step;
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
  co_await internal::wait_until(clock, internal::instant_after(clock, pause));
}

asio::awaitable<bool> sleep_unless_stopped(const time::Clock& clock, std::chrono::nanoseconds pause,
                                           std::source_location where) {
  co_await sleep_for(clock, pause, where);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

}  // namespace tav::async
