// Threads that wait for each other, as std::latch does, with a bound that only a hang exceeds:
//   testing::Meeting both(2);
//   ... on each of two threads: EXPECT_TRUE(both.arrive_and_wait());
// Not std::latch: the libstdc++ of the Windows build (mingw-w64's GCC 12) waits for a latch, a
// barrier, a counting semaphore or an atomic's `wait` on a condition variable after checking the
// value without its mutex, so a wake-up that comes between the check and the wait is lost and the
// waiter sleeps for ever (under wine a third of the processes of a test that met two threads at a
// latch hung so, at 0% CPU). A mutex and a condition variable, as here, lose none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "testing/eventually.h"

namespace tav::testing {

class Meeting {
 public:
  explicit Meeting(std::size_t expected) : missing_(expected) {}

  // Arrives and waits until every expected thread has; false when some still had not after `bound`.
  bool arrive_and_wait(std::chrono::milliseconds bound = kHangBound) {
    std::unique_lock lock(mutex_);
    if (missing_ > 0) --missing_;
    if (missing_ == 0) {
      everyone_came_.notify_all();
      return true;
    }
    return everyone_came_.wait_for(lock, bound, [&] { return missing_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable everyone_came_;
  std::size_t missing_;  // guarded by `mutex_`
};

}  // namespace tav::testing
