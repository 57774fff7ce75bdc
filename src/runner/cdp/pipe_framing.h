// NUL-terminated frames on the browser's DevTools pipes.
//
// Every message is one JSON text followed by one NUL byte. The reader hands out each frame without its
// NUL; bytes after the last NUL when the pipe ends form a final frame. One frame may be at most
// `kMaxFrameBytes` long: a longer one means the peer is broken, and the reader ends the stream there
// rather than grow without bound (the connection then closes and every waiting command fails).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::runner {

inline constexpr std::size_t kMaxFrameBytes = std::size_t{512} << 20;
inline constexpr std::size_t kFrameReadChunk = std::size_t{64} << 10;

// Reads frames from a blocking descriptor that it does not own. Not thread-safe; one reader per fd.
class FrameReader {
 public:
  explicit FrameReader(int fd, std::size_t max_frame_bytes = kMaxFrameBytes);

  // The next frame, valid until the next call; nothing at the end of the stream, after a read error,
  // or after a frame longer than the limit.
  std::optional<std::string_view> next();

 private:
  bool fill();

  int fd_;
  std::size_t max_frame_bytes_;
  std::vector<char> chunk_;
  std::size_t chunk_begin_ = 0;
  std::size_t chunk_end_ = 0;
  std::string frame_;  // reused for every frame; grows to the largest seen
  bool ended_ = false;
};

// Writes `text` and one NUL completely to a blocking descriptor, repeating partial writes. False on
// a write error, including a write that accepts no bytes. The caller keeps SIGPIPE from ending the
// process (the writer thread blocks it).
bool write_frame(int fd, std::string_view text);

}  // namespace tav::runner
