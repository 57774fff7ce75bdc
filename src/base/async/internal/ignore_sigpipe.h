// Writes to a pipe whose reader has gone must fail with EPIPE instead of killing the process:
// Asio writes to pipes with write(2), which raises SIGPIPE. Ignoring it is process-wide, so it is
// done once, by whatever first needs it (the runtime, a line writer). Children start with the
// default disposition again (child_process.cpp resets every signal).
#pragma once

#include <csignal>

namespace tav::async::internal {

inline void ignore_sigpipe() {
  static const bool ignored = [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
  }();
  static_cast<void>(ignored);
}

}  // namespace tav::async::internal
