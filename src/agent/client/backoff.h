// How long the service waits after failures, and between check-ins.
//
// Every wait here is at least `kMinimumWait`: a server that answers "Retry-After: 0" to every
// request cannot drive the runner into a tight loop. A Retry-After too large for the clocks
// saturates at `kLongestWait` instead of wrapping round to no wait at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "agent/client/agent_client.h"
#include "base/time/clock.h"

namespace tav::agent::client {

inline constexpr auto kMinimumWait = std::chrono::seconds(1);
inline constexpr auto kLongestWait = std::chrono::hours(24 * 365 * 100);
inline constexpr auto kLongestCheckinInterval = std::chrono::seconds(3600);

// After the n-th consecutive failure: min(2^min(n, 10), cap) whole seconds plus the wall clock's
// current millisecond within its second (0 before 1970).
std::chrono::milliseconds retry_backoff(std::uint32_t attempts, std::chrono::seconds cap,
                                        const time::Clock& clock);

// A server's Retry-After as a wait: at least `kMinimumWait`, at most `kLongestWait`.
std::chrono::milliseconds retry_after_wait(std::uint64_t seconds);

// The wait after a failed request: the server's Retry-After when a status failure carries one,
// else `retry_backoff` of `attempts` with `cap`.
std::chrono::milliseconds failure_wait(const ClientError& error, std::uint32_t attempts,
                                       std::chrono::seconds cap, const time::Clock& clock);

// The wait after a successful check-in: `next_checkin_s`, at least `kMinimumWait` (0 is taken as
// 1 s), at most `kLongestCheckinInterval`.
std::chrono::seconds checkin_delay(std::uint64_t next_checkin_s);

// Which failures of a run of failed requests a loop logs: the first failure of each kind (each
// status, a time-out, a failed exchange, an answer of the wrong shape, an end without any outcome)
// and every `kFailureLogEvery`-th, so that a server that keeps failing one way fills no log while a
// new fault is seen at once. A success starts a new run.
inline constexpr std::uint32_t kFailureLogEvery = 20;
// The kinds a run remembers; past them, only every `kFailureLogEvery`-th failure is logged.
inline constexpr std::size_t kFailureKindsRemembered = 16;

class FailureLog {
 public:
  // Counts one failure, `error` none when the request ended without an outcome; true when it is to
  // be logged.
  bool count(const ClientError* error);
  void succeeded();
  // The failures in a row.
  std::uint32_t failures() const { return failures_; }

 private:
  std::uint32_t failures_ = 0;
  std::vector<std::uint32_t> kinds_;
};

}  // namespace tav::agent::client
