#include "base/time/clock.h"

#include <gtest/gtest.h>

#include <chrono>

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

TEST(SystemClock, ReadsTheWallClock) {
  const auto before = std::chrono::system_clock::now();
  const Timestamp now = SystemClock().now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tav::time
