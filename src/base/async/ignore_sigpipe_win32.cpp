#include "base/async/internal/ignore_sigpipe.h"

namespace tav::async::internal {

// Nothing to do: writes to a pipe without reader fail with an error code on Windows.
void ignore_sigpipe() {}

}  // namespace tav::async::internal
