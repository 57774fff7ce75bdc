/*
 * Turns a failed request into a wait and picks which failures are logged. failure_wait chooses
 * between the server's Retry-After and the exponential backoff, and both branches end in the same
 * one-second floor. The wait functions keep no state, so the caller passes the attempt count;
 * FailureLog keeps its own count and the kinds seen until succeeded() clears both.
 */
#include "agent/client/backoff.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace tav::agent::client {

using std::chrono::milliseconds;
using std::chrono::seconds;

milliseconds retry_backoff(std::uint32_t attempts, seconds cap, const time::Clock& clock) {
  // The exponent stops at 10, so the shift gives at most 1024 and stays defined for any attempt
  // count. With a cap of 60 s, 3 attempts give 8 s and 6 attempts (64) give 60 s.
  const std::int64_t doubled = std::int64_t{1} << std::min<std::uint32_t>(attempts, 10);
  const std::int64_t whole = std::min<std::int64_t>(doubled, std::max<std::int64_t>(cap.count(), 0));
  const auto since_epoch = clock.now().time_since_epoch();
  std::int64_t millisecond = 0;
  if (since_epoch.count() > 0) {
    millisecond = std::chrono::duration_cast<milliseconds>(since_epoch).count() % 1000;
  }
  return std::max<milliseconds>(seconds(whole) + milliseconds(millisecond), kMinimumWait);
}

milliseconds retry_after_wait(std::uint64_t value) {
  constexpr auto kLongestSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(kLongestWait).count());
  // Compared while still unsigned: a value above the signed 64-bit maximum would not survive the
  // cast below.
  if (value >= kLongestSeconds) return kLongestWait;
  return std::max<milliseconds>(seconds(static_cast<std::int64_t>(value)), kMinimumWait);
}

milliseconds failure_wait(const ClientError& error, std::uint32_t attempts, seconds cap,
                          const time::Clock& clock) {
  if (const auto* status = error.status(); status && status->retry_after)
    return retry_after_wait(*status->retry_after);
  return retry_backoff(attempts, cap, clock);
}

bool FailureLog::count(const ClientError* error) {
  // One key per kind: a status by its number, a transport failure by its kind, no outcome apart.
  constexpr std::uint32_t kTransportKinds = 0x10000;
  constexpr std::uint32_t kNoOutcome = 0x20000;
  std::uint32_t kind = kNoOutcome;
  if (error != nullptr) {
    if (const auto* status = error->status()) {
      kind = status->status;
    } else {
      // A status fits 16 bits, so keys from 0x10000 up cannot meet one; TimedOut becomes 0x10001.
      kind = kTransportKinds + static_cast<std::uint32_t>(std::get<TransportError>(error->kind).failure);
    }
  }
  // Stops at the maximum instead of wrapping to 0.
  if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
  bool logged = failures_ % kFailureLogEvery == 0;
  if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end() &&
      kinds_.size() < kFailureKindsRemembered) {
    kinds_.push_back(kind);
    logged = true;
  }
  return logged;
}

void FailureLog::succeeded() {
  failures_ = 0;
  kinds_.clear();
}

seconds checkin_delay(std::uint64_t next_checkin_s) {
  const auto longest = static_cast<std::uint64_t>(kLongestCheckinInterval.count());
  const seconds asked(static_cast<std::int64_t>(std::min(next_checkin_s, longest)));
  return std::max<seconds>(asked, kMinimumWait);
}

}  // namespace tav::agent::client
