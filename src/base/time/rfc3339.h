// RFC 3339 date-time text: the instants of records and wire messages.
//
// Written in UTC with "Z" and as few fraction digits as the instant needs (none on a whole second,
// at most nine). Read strictly by the RFC's grammar: a full date, "T", a full time with an optional
// fraction, and "Z" or a numeric offset ±hh:mm; "t" and "z" are accepted since the grammar's
// literals are case-insensitive; a space instead of "T" and a missing offset are refused.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time/timestamp.h"

namespace tav::time {

// "2026-01-02T03:04:05Z", "2026-01-02T03:04:05.5Z", "2026-01-02T03:04:05.000000001Z".
std::string format_rfc3339(Timestamp time);

// The instant that `text` names, its offset applied. Fraction digits beyond nanoseconds are read
// and dropped (truncated). An offset of -00:00 ("local offset unknown") reads as UTC. Second 60 is
// accepted where RFC 3339 allows a leap second, at 23:59:60 UTC on the last day of a month, and
// reads as 23:59:59.999999999 UTC: the system clock's scale has no room for the leap second, and
// this keeps the instant inside its own day and before every later one. Fails for anything else,
// for fields out of range (month 13, February 30, hour 24, offset +24:00) and for instants outside
// the range of `Timestamp`, with "invalid timestamp \"…\": expected …".
Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace tav::time
