// Writes to a pipe whose reader has gone must fail with EPIPE instead of killing the process:
// Asio writes to pipes with write(2), which raises SIGPIPE. Ignoring it is process-wide, so it is
// done once, by whatever first needs it (the runtime, a line writer). Children start with the
// default disposition again (child_process.cpp resets every signal).
// Windows has no SIGPIPE: a write to a pipe without reader fails with ERROR_NO_DATA there.
// (ignore_sigpipe_posix.cpp, ignore_sigpipe_win32.cpp.)
#pragma once

namespace tav::async::internal {

void ignore_sigpipe();

}  // namespace tav::async::internal
