/*
 * Turns two names into a stable offset within a period and steps from an offset to the next slot.
 */
#include "base/schedule_slot.h"

#include <string>

#include "base/digest.h"

namespace tav {

std::uint64_t slot_offset_ms(std::string_view a, std::string_view b, std::uint64_t period_ms) {
  std::string key(a);
  // The NUL keeps the pairs "ab", "c" and "a", "bc" apart.
  key.push_back('\0');
  key.append(b);
  const Sha256Digest digest = sha256(key);
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < 8; ++index) value = (value << 8) | digest[index];
  return value % period_ms;
}

std::uint64_t next_slot_ms(std::uint64_t now_ms, std::uint64_t offset_ms, std::uint64_t period_ms) {
  if (now_ms < offset_ms) return offset_ms;
  // Offset 300, period 1000: now 1300 gives 300 + 1000 * 2 = 2300, not 1300.
  return offset_ms + period_ms * ((now_ms - offset_ms) / period_ms + 1);
}

}  // namespace tav
