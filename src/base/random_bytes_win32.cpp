/*
 * Fills the span from the system's preferred generator or aborts, so no caller goes on with
 * unfilled bytes.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "base/internal/random_bytes.h"

namespace tav::internal {

void fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // The preferred-RNG flag is what permits the null algorithm handle.
  if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return;
  }
  std::fputs("fatal: the system's random generator failed while making a uuid\n", stderr);
  std::abort();
}

}  // namespace tav::internal
