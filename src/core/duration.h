// Lengths of time written as text: "30s", "1h30m", "1.5h", "250ms".
//
// A duration text is one or more pieces, each a decimal number directly followed by a unit (d, h,
// m, s, ms, us, µs, ns), with no separators, signs or exponents; the lone text "0" is zero. Pieces
// add up, in any order and with repeats. Surrounding Unicode white space is ignored. The total may
// not exceed 100 years of 365 days.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tav::core {

// Whole seconds and nanoseconds (always below 1,000,000,000).
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const Duration&, const Duration&) = default;
};

// The longest duration accepted, in seconds: 36500 days.
inline constexpr std::uint64_t kMaxDurationSeconds = 3'153'600'000;

// Reads a duration text. Fails with "empty duration", "missing unit in {}", "invalid duration {}",
// "invalid number in {}", "unknown unit {} in {}" or "duration {} exceeds 100 years", each `{}` the
// quoted form of the trimmed text (or, first in "unknown unit", of the unit as written).
Result<Duration> parse_duration(std::string_view text);

}  // namespace tav::core
