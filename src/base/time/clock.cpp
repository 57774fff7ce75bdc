#include "base/time/clock.h"

#include <algorithm>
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
  std::vector<Wake> due;
  {
    // The reading moves under the lock, so that a wake-up registered meanwhile is either due here or
    // sees the new reading itself.
    const std::lock_guard lock(wakes_mutex_);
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

}  // namespace tav::time
