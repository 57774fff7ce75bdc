// The clocks as a seam: code that stamps records or measures elapsed time takes a `Clock&` so that
// tests can fix the time with a `ManualClock` instead of sleeping.
//
// Two readings: the wall clock, for instants that are shown or sent, and a monotonic clock, for
// time elapsed since an earlier reading, which must not jump when the wall clock is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/time/timestamp.h"

namespace tav::time {

using MonotonicInstant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time in UTC.
  virtual Timestamp now() const = 0;
  // The current reading of the monotonic clock.
  virtual MonotonicInstant monotonic_now() const = 0;
};

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  Timestamp now() const override;
  MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

// The one `SystemClock` of the program, for waits and stamps that belong to no run.
const SystemClock& system_clock();

// A clock that stands still until told otherwise. Safe to read and set from several threads.
//
// Sleeps on this clock (`async::sleep_until`) end when `advance` takes the monotonic reading to their
// instant, so a test moves a long wait on in one call instead of waiting it out.
class ManualClock final : public Clock {
 public:
  // The monotonic reading starts at the steady clock's epoch.
  explicit ManualClock(Timestamp start) : nanos_(start.time_since_epoch().count()) {}

  Timestamp now() const override { return Timestamp(std::chrono::nanoseconds(nanos_.load())); }
  MonotonicInstant monotonic_now() const override {
    return MonotonicInstant(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::nanoseconds(monotonic_nanos_.load())));
  }
  // Sets the wall clock alone, as when the system's time is changed.
  void set(Timestamp time) { nanos_.store(time.time_since_epoch().count()); }
  // Time passes: both readings move on, and every wake-up whose instant has come is called (on the
  // calling thread, in the order of their instants).
  void advance(std::chrono::nanoseconds by);

  // Calls `wake` once the monotonic reading reaches `at`: at once (on this thread) when it already
  // has, else from the `advance` that gets there. Const, as every reader holds the clock as const.
  // The answer names the wake-up for `forget` (0 for one that was called at once).
  std::uint64_t wake_at(MonotonicInstant at, std::function<void()> wake) const;

  // Drops a wake-up that has not been called yet (a sleep cancelled before its instant), so that
  // `sleepers` counts only the sleeps still waiting; nothing for one already called or forgotten.
  void forget(std::uint64_t wake) const;

  // How many wake-ups wait for a later instant: a test advances the clock once its sleeper is there.
  std::size_t sleepers() const;

 private:
  struct Wake {
    MonotonicInstant at;
    std::function<void()> wake;
    std::uint64_t id;
  };

  std::atomic<std::int64_t> nanos_;
  std::atomic<std::int64_t> monotonic_nanos_{0};
  mutable std::mutex wakes_mutex_;
  mutable std::vector<Wake> wakes_;      // guarded by wakes_mutex_
  mutable std::uint64_t last_wake_ = 0;  // guarded by wakes_mutex_
};

}  // namespace tav::time
