#include "base/time/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tav::time {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, StandsStillUntilSetOrAdvanced) {
  ManualClock clock(Timestamp(1'700'000'000s));
  const Clock& seam = clock;
  EXPECT_EQ(seam.now(), Timestamp(1'700'000'000s));
  clock.advance(1500ms);
  EXPECT_EQ(seam.now(), Timestamp(1'700'000'001'500ms));
  EXPECT_EQ(seam.monotonic_now() - MonotonicInstant(), 1500ms);
  clock.set(Timestamp(-5ns));
  EXPECT_EQ(seam.now(), Timestamp(-5ns));
  EXPECT_EQ(seam.monotonic_now() - MonotonicInstant(), 1500ms)
      << "setting the wall clock moves no elapsed time";
}

TEST(ManualClock, ABlockingSleepEndsOnTheAdvanceThatReachesItsInstant) {
  ManualClock clock(Timestamp(0s));
  std::thread sleeper([&] { sleep_thread_for(clock, 2s); });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(1999ms);
  EXPECT_EQ(clock.sleepers(), 1u) << "the sleep still waits a millisecond short of its instant";
  clock.advance(1ms);
  sleeper.join();
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, ABlockingSleepMovesTheClockItselfWhenTheTestSaysSo) {
  ManualClock clock(Timestamp(10s));
  std::vector<std::chrono::nanoseconds> slept;
  clock.advance_on_blocking_sleep([&] { slept.push_back(clock.monotonic_now() - MonotonicInstant()); });
  std::vector<std::chrono::nanoseconds> woken;
  clock.wake_at(MonotonicInstant(1500ms),
                [&] { woken.push_back(clock.monotonic_now() - MonotonicInstant()); });
  sleep_thread_for(clock, 1s);
  sleep_thread_until(clock, MonotonicInstant(500ms));  // passed already: no time moves
  EXPECT_EQ(clock.monotonic_now() - MonotonicInstant(), 1s);
  EXPECT_TRUE(woken.empty());
  sleep_thread_for(clock, 2s);
  EXPECT_EQ(clock.monotonic_now() - MonotonicInstant(), 3s);
  EXPECT_EQ(clock.now(), Timestamp(13s));
  EXPECT_EQ(woken, std::vector<std::chrono::nanoseconds>{3s}) << "a wake-up on the way is called";
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{1s, 1s, 3s})) << "after each sleep, at its end";
}

TEST(SystemClock, ReadsTheWallClock) {
  const auto before = std::chrono::system_clock::now();
  const Timestamp now = SystemClock().now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tav::time
