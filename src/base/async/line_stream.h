// Line framing over pipes: `LineReader` reads lines from a readable descriptor, `LineWriter`
// writes lines to a writable one. Used for the standard streams of child processes.
//
// A line is the bytes up to a line feed (byte 10), without it; a carriage return right before the
// line feed is removed too. Text after the last line feed is one last line (a carriage return at
// its end is kept). Lines are bytes: checking UTF-8 is the caller's business.
//
// Limit: a line longer than `max_line_bytes` (not counting its line feed and the carriage return
// before it) is an error value, `asio::error::message_size`, never a silently cut line: a cut JSON
// answer would be misread. The reader then skips the rest of that line, so the next `read_line()`
// returns the line after it; a caller that cannot resynchronise simply stops. The default limit,
// 64 MiB, leaves room for a screenshot sent as base64 text in one line.
//
// Threads: one object, one coroutine at a time (one read or one write in flight); the objects are
// movable and may change threads between operations.
//
// Cancellation: `read_line()` and `write_line()` follow their coroutine's cancellation slot and then
// fail with `operation_aborted`. A cancelled read loses nothing: bytes already read stay buffered
// for the next call. A cancelled write may have written part of its line, so the stream is no
// longer line-framed; close it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/io_result.h"

// The pipe end a line stream reads or writes: a descriptor on POSIX systems; on Windows a handle
// opened for overlapped I/O (a named pipe's end: anonymous pipes cannot do overlapped I/O).
#if defined(_WIN32)
#include <boost/asio/windows/stream_handle.hpp>
namespace tav::async {
using PipeStream = boost::asio::windows::stream_handle;
}
#else
#include <boost/asio/posix/stream_descriptor.hpp>
namespace tav::async {
using PipeStream = boost::asio::posix::stream_descriptor;
}
#endif

namespace tav::async {

inline constexpr std::size_t kDefaultMaxLineBytes = std::size_t{64} * 1024 * 1024;

class LineReader {
 public:
  // Bytes asked of the descriptor per read.
  static constexpr std::size_t kReadChunkBytes = 8192;

  explicit LineReader(PipeStream stream, std::size_t max_line_bytes = kDefaultMaxLineBytes);

  // The next line. Fails with `asio::error::eof` at the end of the stream (every later call too),
  // `message_size` for an over-long line (see above), `operation_aborted` when cancelled, or the
  // read error of the descriptor.
  boost::asio::awaitable<IoResult<std::string>> read_line();

  // Closes the descriptor; later calls return the complete lines still buffered, then fail with
  // `bad_descriptor`.
  void close();

 private:
  using LineResult = IoResult<std::string>;

  // The next complete line (or over-long line error) from `buffer_`; none when more bytes are needed.
  std::optional<LineResult> take_buffered_line();
  // What is left once the stream has ended: the last unterminated line, or `eof`.
  LineResult take_last_line();
  // Moves the unread bytes to the front of `buffer_`.
  void compact();

  PipeStream stream_;
  std::size_t max_line_bytes_;
  std::vector<char> chunk_;  // one read's bytes, appended to `buffer_` once the read completed
  std::string buffer_;       // bytes read and not yet returned start at `start_`
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // bytes after `start_` known to hold no line feed
  bool skipping_ = false;    // inside an over-long line: drop bytes up to its line feed
  bool at_end_ = false;      // the descriptor reported the end of the stream
};

class LineWriter {
 public:
  explicit LineWriter(PipeStream stream);

  // Writes `line` and a line feed, all of it. A line that holds a line feed is refused with
  // `invalid_argument` (it would arrive as two lines). Fails with the write error otherwise, for
  // example `broken_pipe` when the reader has gone. A pipe has no user-space buffer: a completed
  // write needs no flush. The write waits while the pipe is full; bound it with `with_timeout`.
  boost::asio::awaitable<IoResult<void>> write_line(std::string line);

  // Closes the descriptor, so the reader sees the end of the stream.
  void close();

 private:
  PipeStream stream_;
};

}  // namespace tav::async
