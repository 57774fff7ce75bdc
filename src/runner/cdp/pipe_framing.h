// NUL-terminated frames on the browser's DevTools pipes.
//
// Every message is one JSON text followed by one NUL byte. Readers hand out each frame without its
// NUL; bytes after the last NUL when the pipe ends form a final frame. One frame may be at most
// `kMaxFrameBytes` long: a longer one means the peer is broken, and the stream ends there rather than
// grow without bound (the connection then closes and every waiting command fails).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tav::runner::cdp {

inline constexpr std::size_t kMaxFrameBytes = std::size_t{512} << 20;
inline constexpr std::size_t kFrameReadChunk = std::size_t{64} << 10;
// A splitter keeps at most this much room between frames: the room of a larger frame (a page's
// accessibility tree of tens of megabytes) goes back once it has been read.
inline constexpr std::size_t kKeptFrameRoom = std::size_t{4} << 20;

// Splits a byte stream into frames. Bytes are read straight into its buffer (`space`, then `commit`),
// and frames are handed out as views into it, so a message is never copied on its way to the parser.
// The buffer grows in place (`realloc`: a large one is remapped, not copied) and is never filled
// before the pipe's bytes arrive, so a frame of many megabytes holds its own size and no more. When
// the buffer cannot grow, the stream ends as at a frame past the limit; when it cannot shrink, it
// keeps its room. Not thread-safe.
class FrameSplitter {
 public:
  // What gives the buffer its room, as `std::realloc` does.
  using Reallocate = void* (*)(void* block, std::size_t size);

  explicit FrameSplitter(std::size_t max_frame_bytes = kMaxFrameBytes) : max_frame_bytes_(max_frame_bytes) {}

  // Room for at least `kFrameReadChunk` bytes after those committed. Ends the life of every frame
  // handed out before.
  std::span<char> space();
  // `count` bytes were written at the start of the last `space`.
  void commit(std::size_t count) { end_ += count; }

  // The next whole frame among the committed bytes; nothing when none is complete, or once a frame
  // has grown past the limit (`overflowed`).
  std::optional<std::string_view> next();
  // The stream has ended: the bytes after the last NUL as a final frame, when there are any.
  std::optional<std::string_view> finish();

  // True once a frame has grown past the limit: the stream must end here.
  bool overflowed() const { return overflowed_; }

  // The bytes of room the splitter holds.
  std::size_t room() const { return room_; }

  void set_reallocate_for_test(Reallocate reallocate) { reallocate_ = reallocate; }

 private:
  struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
  };

  // Gives the buffer `room` bytes, keeping those before `end_`; false when they cannot be had.
  bool set_room(std::size_t room);

  static void* reallocate_heap(void* block, std::size_t size) { return std::realloc(block, size); }

  std::size_t max_frame_bytes_;
  Reallocate reallocate_ = &reallocate_heap;
  std::unique_ptr<char, FreeBytes> buffer_;
  std::size_t room_ = 0;
  std::size_t begin_ = 0;    // the first byte of the frame being assembled
  std::size_t scanned_ = 0;  // bytes before this hold no NUL
  std::size_t end_ = 0;      // the end of the committed bytes
  bool overflowed_ = false;
};

// Reads frames from a blocking descriptor that it does not own. Not thread-safe; one reader per fd.
class FrameReader {
 public:
  explicit FrameReader(int fd, std::size_t max_frame_bytes = kMaxFrameBytes)
      : fd_(fd), splitter_(max_frame_bytes) {}

  // The next frame, valid until the next call; nothing at the end of the stream, after a read error,
  // or after a frame longer than the limit.
  std::optional<std::string_view> next();

 private:
  int fd_;
  FrameSplitter splitter_;
  bool ended_ = false;
};

// Writes `text` and one NUL completely to a blocking descriptor, repeating partial writes. False on
// a write error, including a write that accepts no bytes. The caller keeps SIGPIPE from ending the
// process.
bool write_frame(int fd, std::string_view text);

}  // namespace tav::runner::cdp
