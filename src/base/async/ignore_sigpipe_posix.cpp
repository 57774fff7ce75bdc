/*
 * Installs SIG_IGN from a static's initialiser: concurrent first callers wait for one sigaction,
 * which is not retried on failure.
 */
#include <csignal>

#include "base/async/internal/ignore_sigpipe.h"

namespace tav::async::internal {

void ignore_sigpipe() {
  static const bool ignored = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
  }();
  static_cast<void>(ignored);
}

}  // namespace tav::async::internal
