// The product's fixed real-time bounds in a build instrumented by the sanitizers.
//
// Such a build runs every access checked at -O0, several times as slowly as a release build, and only
// the project's own test suites run it, often on a couple of busy cores beside other builds. A bound
// that only ends a hang (a browser that never answers, a page that never opens) is met there by a
// start that is merely slow, and a run then fails for the machine's load. In that build those bounds
// are `kSlowBuildFactor` times as long; every other build keeps them as they are.
#pragma once

#include <chrono>

namespace tav::time {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowBuildFactor = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kSlowBuildFactor = 8;
#else
inline constexpr int kSlowBuildFactor = 1;
#endif
#else
inline constexpr int kSlowBuildFactor = 1;
#endif

// `bound` as this build gives it: `kSlowBuildFactor` times `bound`.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> hang_bound(std::chrono::duration<Rep, Period> bound) {
  return bound * kSlowBuildFactor;
}

}  // namespace tav::time
