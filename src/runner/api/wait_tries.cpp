/*
 * Formats the span between two instants with one rounded decimal, so 1.96 seconds reads "2.0" and
 * 0.04 reads "0.0".
 */
#include "runner/api/wait_tries.h"

#include <fmt/format.h>

namespace tav::runner::api {

std::string asked_seconds(time::MonotonicInstant started, time::MonotonicInstant deadline) {
  const double seconds = deadline > started ? std::chrono::duration<double>(deadline - started).count() : 0.0;
  return fmt::format("{:.1f}", seconds);
}

}  // namespace tav::runner::api
