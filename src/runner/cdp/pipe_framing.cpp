#include "runner/cdp/pipe_framing.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tav::runner {

FrameReader::FrameReader(int fd, std::size_t max_frame_bytes)
    : fd_(fd), max_frame_bytes_(max_frame_bytes), chunk_(kFrameReadChunk) {}

bool FrameReader::fill() {
  while (true) {
    const auto got = ::read(fd_, chunk_.data(), chunk_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    chunk_begin_ = 0;
    chunk_end_ = static_cast<std::size_t>(got);
    return true;
  }
}

std::optional<std::string_view> FrameReader::next() {
  if (ended_) return std::nullopt;
  frame_.clear();
  bool has_bytes = false;
  while (true) {
    if (chunk_begin_ == chunk_end_ && !fill()) {
      ended_ = true;
      if (!has_bytes) return std::nullopt;
      return std::string_view(frame_);
    }
    const char* begin = chunk_.data() + chunk_begin_;
    const std::size_t available = chunk_end_ - chunk_begin_;
    const auto* nul = static_cast<const char*>(std::memchr(begin, '\0', available));
    const std::size_t take = nul == nullptr ? available : static_cast<std::size_t>(nul - begin);
    if (frame_.size() + take > max_frame_bytes_) {
      ended_ = true;
      frame_.clear();
      return std::nullopt;
    }
    frame_.append(begin, take);
    has_bytes = true;
    if (nul == nullptr) {
      chunk_begin_ = chunk_end_;
      continue;
    }
    chunk_begin_ += take + 1;
    return std::string_view(frame_);
  }
}

bool write_frame(int fd, std::string_view text) {
  static const char kNul = '\0';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {const_cast<char*>(&kNul), 1}};
  iovec* current = parts;
  int count = 2;
  while (count > 0) {
    const auto written = ::writev(fd, current, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= current->iov_len) {
      left -= current->iov_len;
      ++current;
      --count;
    }
    if (count > 0) {
      current->iov_base = static_cast<char*>(current->iov_base) + left;
      current->iov_len -= left;
    }
  }
  return true;
}

}  // namespace tav::runner
