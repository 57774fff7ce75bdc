#include "runner/cdp/pipe_framing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/heap_trim.h"

namespace tav::runner::cdp {

bool FrameSplitter::set_room(std::size_t room) {
  // realloc, not a vector: a large block grows in place (remapped), with no copy beside it
  void* grown = reallocate_(buffer_.get(), room);
  if (grown == nullptr) return false;
  (void)buffer_.release();
  buffer_.reset(static_cast<char*>(grown));
  room_ = room;
  return true;
}

std::span<char> FrameSplitter::space() {
  const std::size_t held = end_ - begin_;
  if (room_ > kKeptFrameRoom && held < room_ / 4) {
    // The frame that took this room has been read: only the start of the next one stays.
    std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    scanned_ -= begin_;
    end_ = held;
    begin_ = 0;
    // A smaller block that cannot be had leaves the old one, which still holds every byte.
    if (set_room(held + kFrameReadChunk)) trim_free_heap();
  } else if (begin_ == end_) {
    begin_ = scanned_ = end_ = 0;
  } else if (begin_ > 0 && room_ - end_ < kFrameReadChunk) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    scanned_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (!overflowed_ && room_ - end_ < kFrameReadChunk &&
      !set_room(std::max(end_ + kFrameReadChunk, room_ * 2))) {
    overflowed_ = true;
  }
  if (overflowed_) return {};
  return {buffer_.get() + end_, room_ - end_};
}

std::optional<std::string_view> FrameSplitter::next() {
  if (overflowed_) return std::nullopt;
  const char* base = buffer_.get();
  const auto* nul = scanned_ < end_
                        ? static_cast<const char*>(std::memchr(base + scanned_, '\0', end_ - scanned_))
                        : nullptr;
  const std::size_t frame_end = nul == nullptr ? end_ : static_cast<std::size_t>(nul - base);
  if (frame_end - begin_ > max_frame_bytes_) {
    overflowed_ = true;
    return std::nullopt;
  }
  if (nul == nullptr) {
    scanned_ = end_;
    return std::nullopt;
  }
  const std::string_view frame(base + begin_, frame_end - begin_);
  begin_ = scanned_ = frame_end + 1;
  return frame;
}

std::optional<std::string_view> FrameSplitter::finish() {
  if (overflowed_ || begin_ == end_) return std::nullopt;
  const std::string_view frame(buffer_.get() + begin_, end_ - begin_);
  begin_ = scanned_ = end_;
  return frame;
}

std::optional<std::string_view> FrameReader::next() {
  if (ended_) return std::nullopt;
  while (true) {
    if (const auto frame = splitter_.next()) return frame;
    if (splitter_.overflowed()) break;
    const auto space = splitter_.space();
    const auto got = ::read(fd_, space.data(), space.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    splitter_.commit(static_cast<std::size_t>(got));
  }
  ended_ = true;
  return splitter_.finish();
}

bool write_frame(int fd, std::string_view text) {
  // The text and its NUL in one buffer, so that the frame goes out in as few writes as the pipe takes.
  std::string frame;
  frame.reserve(text.size() + 1);
  frame.append(text);
  frame.push_back('\0');
  std::string_view left = frame;
  while (!left.empty()) {
    const auto written =
        ::write(fd, left.data(), static_cast<unsigned>(std::min<std::size_t>(left.size(), 1u << 30)));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace tav::runner::cdp
