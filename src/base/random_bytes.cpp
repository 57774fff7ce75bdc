/*
 * Fills the span from OpenSSL's generator or ends the process, so a caller that gets control back
 * has random bytes.
 */
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "base/internal/random_bytes.h"

namespace tav::internal {

void fill_random(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  std::fputs("fatal: the system's random generator failed while making a uuid\n", stderr);
  std::abort();
}

}  // namespace tav::internal
