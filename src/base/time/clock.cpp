#include "base/time/clock.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>
#include <utility>

namespace tav::time {

Timestamp SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const SystemClock& system_clock() {
  static const SystemClock clock;
  return clock;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  move_on([by](MonotonicInstant /*now*/) { return by; });
}

void ManualClock::move_on(const std::function<std::chrono::nanoseconds(MonotonicInstant)>& step) const {
  std::vector<Wake> due;
  {
    // The reading moves under the lock, so that a wake-up registered meanwhile is either due here or
    // sees the new reading itself.
    const std::lock_guard lock(wakes_mutex_);
    const std::chrono::nanoseconds by = step(monotonic_now());
    nanos_.fetch_add(by.count());
    monotonic_nanos_.fetch_add(by.count());
    const MonotonicInstant now = monotonic_now();
    const auto later = std::stable_partition(wakes_.begin(), wakes_.end(),
                                             [now](const Wake& wake) { return wake.at <= now; });
    due.assign(std::make_move_iterator(wakes_.begin()), std::make_move_iterator(later));
    wakes_.erase(wakes_.begin(), later);
  }
  std::stable_sort(due.begin(), due.end(), [](const Wake& a, const Wake& b) { return a.at < b.at; });
  // Outside the lock: a woken sleeper may register its next wake-up at once.
  for (Wake& wake : due) wake.wake();
}

std::uint64_t ManualClock::wake_at(MonotonicInstant at, std::function<void()> wake) const {
  {
    const std::lock_guard lock(wakes_mutex_);
    if (at > monotonic_now()) {
      const std::uint64_t id = ++last_wake_;
      wakes_.push_back({at, std::move(wake), id});
      return id;
    }
  }
  wake();
  return 0;
}

void ManualClock::forget(std::uint64_t wake) const {
  if (wake == 0) return;
  const std::lock_guard lock(wakes_mutex_);
  std::erase_if(wakes_, [wake](const Wake& one) { return one.id == wake; });
}

std::size_t ManualClock::sleepers() const {
  const std::lock_guard lock(wakes_mutex_);
  return wakes_.size();
}

void ManualClock::advance_on_blocking_sleep(std::function<void()> slept) {
  const std::lock_guard lock(sleeps_mutex_);
  sleeps_advance_ = true;
  after_sleep_ = std::move(slept);
}

void ManualClock::block_until(MonotonicInstant at) const {
  bool advances = false;
  std::function<void()> slept;
  {
    const std::lock_guard lock(sleeps_mutex_);
    advances = sleeps_advance_;
    slept = after_sleep_;
  }
  if (advances) {
    move_on([at](MonotonicInstant now) {
      return at > now ? std::chrono::nanoseconds(at - now) : std::chrono::nanoseconds(0);
    });
    if (slept) slept();
    return;
  }
  struct Woken {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;  // guarded by mutex
  };
  // Shared with the wake-up, which the advancing thread may still be leaving when this sleep ends.
  const auto woken = std::make_shared<Woken>();
  wake_at(at, [woken] {
    const std::lock_guard lock(woken->mutex);
    woken->woken = true;
    woken->changed.notify_all();
  });
  std::unique_lock lock(woken->mutex);
  woken->changed.wait(lock, [&] { return woken->woken; });
}

void sleep_thread_until(const Clock& clock, MonotonicInstant at) {
  if (const auto* manual = dynamic_cast<const ManualClock*>(&clock)) {
    manual->block_until(at);
    return;
  }
  std::this_thread::sleep_until(at);
}

void sleep_thread_for(const Clock& clock, std::chrono::nanoseconds pause) {
  if (pause <= std::chrono::nanoseconds::zero()) return;
  const MonotonicInstant now = clock.monotonic_now();
  const auto step = std::chrono::duration_cast<MonotonicInstant::duration>(pause);
  // A pause that would take the reading past the end of the clock's range never ends.
  sleep_thread_until(clock, step >= MonotonicInstant::max() - now ? MonotonicInstant::max() : now + step);
}

}  // namespace tav::time
