// The sequence behind `Uuid::new_v7`, apart so that tests can feed it times and random bytes.
#pragma once

#include <array>
#include <cstdint>

#include "base/uuid.h"

namespace tav::internal {

// Makes version-7 ids that increase strictly from one call to the next (RFC 9562 section 6.2,
// method 1 with a 12-bit counter in `rand_a`): a new millisecond seeds the counter with 11 random
// bits, leaving room for at least 2048 more ids; an equal or earlier time increments the counter
// on the last millisecond; a full counter moves on to the next millisecond. Not thread-safe.
class UuidV7Sequence {
 public:
  // Random input of one id: bytes 0-1 seed the counter, bytes 2-9 fill the 62 bits of `rand_b`.
  using RandomBytes = std::array<std::uint8_t, 10>;

  // `unix_ms` outside 0 .. 2^48-1 is clamped into that range.
  Uuid next(std::int64_t unix_ms, const RandomBytes& random);

 private:
  std::int64_t last_ms_ = -1;
  std::uint16_t counter_ = 0;
};

}  // namespace tav::internal
