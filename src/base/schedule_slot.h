// Where periodic work falls in its period. Every runner spreads its periodic work (monitor runs,
// usage collections) over the period by a hash of the work's name, so that a fleet of runners
// does not reach the server, or the disk, in the same second.
#pragma once

#include <cstdint>
#include <string_view>

namespace tav {

// The first 8 bytes of SHA-256 of `a`, a NUL byte and `b`, read big-endian, modulo `period_ms`
// (which must not be 0).
std::uint64_t slot_offset_ms(std::string_view a, std::string_view b, std::uint64_t period_ms);

// The first slot `offset_ms` + k·`period_ms` strictly after `now_ms`; `offset_ms` itself when now
// is before it.
std::uint64_t next_slot_ms(std::uint64_t now_ms, std::uint64_t offset_ms, std::uint64_t period_ms);

}  // namespace tav
