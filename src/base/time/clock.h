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
// Sleeps on this clock (`async::sleep_until`, and the blocking `time::sleep_thread_until`) end when `advance`
// takes the monotonic reading to their instant, so a test moves a long wait on in one call instead
// of waiting it out.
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

  // From now on a blocking sleep on this clock moves the clock on to the sleep's instant itself
  // instead of waiting for another thread's `advance`, then calls `slept` (when given) on the
  // sleeping thread: for code under test that blocks on the test's own thread, where nothing else
  // could move the time, and for a fake that changes its world while that code waits. Async sleeps
  // still wait for `advance`.
  void advance_on_blocking_sleep(std::function<void()> slept = {});

  // Calls `wake` once the monotonic reading reaches `at`: at once (on this thread) when it already
  // has, else from the `advance` that gets there. Const, as every reader holds the clock as const.
  // The answer names the wake-up for `forget` (0 for one that was called at once).
  std::uint64_t wake_at(MonotonicInstant at, std::function<void()> wake) const;

  // Drops a wake-up that has not been called yet (a sleep cancelled before its instant), so that
  // `sleepers` counts only the sleeps still waiting; nothing for one already called or forgotten.
  void forget(std::uint64_t wake) const;

  // How many wake-ups wait for a later instant: a test advances the clock once its sleeper is there.
  std::size_t sleepers() const;

  // The blocking sleep on this clock (see `time::sleep_thread_until`).
  void block_until(MonotonicInstant at) const;

 private:
  struct Wake {
    MonotonicInstant at;
    std::function<void()> wake;
    std::uint64_t id;
  };

  // Moves both readings on by what `step` gives for the monotonic reading it finds, and calls the
  // wake-ups that are then due. Const for `block_until`, which every reader of the clock may call.
  void move_on(const std::function<std::chrono::nanoseconds(MonotonicInstant)>& step) const;

  mutable std::atomic<std::int64_t> nanos_;
  mutable std::atomic<std::int64_t> monotonic_nanos_{0};
  mutable std::mutex sleeps_mutex_;
  bool sleeps_advance_ = false;        // guarded by sleeps_mutex_
  std::function<void()> after_sleep_;  // guarded by sleeps_mutex_
  mutable std::mutex wakes_mutex_;
  mutable std::vector<Wake> wakes_;      // guarded by wakes_mutex_
  mutable std::uint64_t last_wake_ = 0;  // guarded by wakes_mutex_
};

// Blocks the calling thread until `clock`'s monotonic reading reaches `at` (at once when it has): the
// pause of code that runs on a thread of its own rather than as a coroutine (a coroutine awaits
// `async::sleep_until`). On a `ManualClock` it returns on the `advance` that gets there.
void sleep_thread_until(const Clock& clock, MonotonicInstant at);

// Blocks the calling thread until `pause` has passed on `clock` (at once for none or less).
void sleep_thread_for(const Clock& clock, std::chrono::nanoseconds pause);

}  // namespace tav::time
