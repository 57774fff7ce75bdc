// Waiting in a test for something another thread or process brings about:
//   EXPECT_TRUE(testing::eventually([&] { return server.stored().size() == 2; }));
// The bound is one that only a hang exceeds, whatever the load of the machine, so that a slow run
// never fails a test; a test that must see something not happen says so with its own short bound.
#pragma once

#include <chrono>
#include <thread>

namespace tav::testing {

inline constexpr std::chrono::milliseconds kHangBound = std::chrono::minutes(2);

// True once `holds()` does, looking every `pause`; false when it still does not after `bound`.
template <typename Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds bound = kHangBound,
                std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace tav::testing
