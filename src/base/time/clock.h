// The wall clock as a seam: code that stamps records takes a `Clock&` so that tests can fix the
// time with a `ManualClock` instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/time/timestamp.h"

namespace tav::time {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time in UTC.
  virtual Timestamp now() const = 0;
};

// The operating system's wall clock.
class SystemClock final : public Clock {
 public:
  Timestamp now() const override;
};

// A clock that stands still until told otherwise. Safe to read and set from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Timestamp start) : nanos_(start.time_since_epoch().count()) {}

  Timestamp now() const override { return Timestamp(std::chrono::nanoseconds(nanos_.load())); }
  void set(Timestamp time) { nanos_.store(time.time_since_epoch().count()); }
  void advance(std::chrono::nanoseconds by) { nanos_.fetch_add(by.count()); }

 private:
  std::atomic<std::int64_t> nanos_;
};

}  // namespace tav::time
