/*
 * Formats each event into a buffer and writes that out, going on after a partial write until
 * nothing is left.
 */
#include "base/log/fd_sink.h"

#include <unistd.h>

#include <cerrno>

namespace tav::log {

FdSink::~FdSink() {
  if (ownership_ == FdOwnership::Owned) ::close(fd_);
}

void FdSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    // An interrupted write is tried again from the same place; any other failure drops the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tav::log
