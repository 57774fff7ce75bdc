// The C runtime's descriptors and error texts on Windows; the Win32 layer reports the system's own
// error codes with platform/win32/error.h.
#include <io.h>

#include <cstring>

#include <fmt/core.h>

#include "base/fd.h"

namespace tav {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  if (::strerror_s(buffer, sizeof buffer, error_number) != 0) buffer[0] = '\0';
  return fmt::format("{} (os error {})", buffer, error_number);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category()) return os_error_text(error.value());
  if (error.category() == std::system_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

}  // namespace tav
