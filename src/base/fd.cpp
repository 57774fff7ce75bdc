#include "base/fd.h"

#include <unistd.h>

#include <cstring>

#include <fmt/core.h>

namespace tav {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, returns either `buffer` or a static text.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace tav
