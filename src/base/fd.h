// Owned file descriptors and the operating system's text for a failure, in the one form the agent
// shows it. Shared by the async kit's child processes, the browser pipes of the runner and the
// platform layer's file handling.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace tav {

// An owned file descriptor: closed when its owner is destroyed, unless handed on with `release()`.
class UniqueFd {
 public:
  // Holds nothing.
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool is_valid() const { return fd_ >= 0; }
  // Hands the descriptor on; this object then holds nothing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;  // -1 when nothing is held
};

// The system's text for `error_number`, with the number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The same for an error code of the standard library's file system calls; codes of other
// categories give their own message.
std::string os_error_text(const std::error_code& error);

}  // namespace tav
