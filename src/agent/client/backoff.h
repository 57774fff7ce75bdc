// How long the service waits after failures, and between check-ins.
//
// Every wait here is at least `kMinimumWait`: a server that answers "Retry-After: 0" to every
// request cannot drive the runner into a tight loop. A Retry-After too large for the clocks
// saturates at `kLongestWait` instead of wrapping round to no wait at all.
#pragma once

#include <chrono>
#include <cstdint>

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

}  // namespace tav::agent::client
