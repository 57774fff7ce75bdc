/*
 * Provides the process setup as a no-op, so callers need no platform check.
 */
#include "platform/worker_process.h"

namespace tav::platform {

void prepare_worker_process() {}

}  // namespace tav::platform
