#include "base/async/line_stream.h"

#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/internal/ignore_sigpipe.h"

namespace tav::async {

namespace asio = boost::asio;

namespace {
// After a long line, a buffer this large is given back to the allocator once it is empty again.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
}  // namespace

LineReader::LineReader(PipeStream stream, std::size_t max_line_bytes)
    : stream_(std::move(stream)), max_line_bytes_(max_line_bytes), chunk_(kReadChunkBytes) {}

asio::awaitable<LineReader::LineResult> LineReader::read_line() {
  try {
    for (;;) {
      if (auto line = take_buffered_line()) co_return std::move(*line);
      if (at_end_) co_return take_last_line();
      compact();
      auto [error, count] =
          co_await stream_.async_read_some(asio::buffer(chunk_), asio::as_tuple(asio::use_awaitable));
      buffer_.append(chunk_.data(), count);
      // A Windows pipe whose writer has gone reports a broken pipe to its reader; no read of a
      // POSIX pipe fails that way.
      if (error == asio::error::eof || error == asio::error::broken_pipe) {
        at_end_ = true;
        continue;
      }
      if (error) co_return error;
    }
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

std::optional<LineReader::LineResult> LineReader::take_buffered_line() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start_ + scanned_);
    if (newline == std::string::npos) break;
    std::string_view line(buffer_.data() + start_, newline - start_);
    start_ = newline + 1;
    scanned_ = 0;
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_line_bytes_) return LineResult(asio::error::message_size);
    return LineResult(std::string(line));
  }
  const std::size_t pending = buffer_.size() - start_;
  scanned_ = pending;
  if (skipping_) {
    start_ = buffer_.size();
    scanned_ = 0;
    return std::nullopt;
  }
  // A carriage return at the very end may still turn out to precede the line feed.
  const bool cannot_fit =
      pending > max_line_bytes_ && (pending - 1 > max_line_bytes_ || buffer_.back() != '\r');
  if (!cannot_fit) return std::nullopt;
  // Report the line now rather than buffer it to its end: the limit bounds memory, not just lines.
  skipping_ = true;
  start_ = buffer_.size();
  scanned_ = 0;
  return LineResult(asio::error::message_size);
}

LineReader::LineResult LineReader::take_last_line() {
  const bool was_skipping = std::exchange(skipping_, false);
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  // The error for an over-long last line was reported when it outgrew the limit.
  if (was_skipping || rest.empty()) return LineResult(asio::error::eof);
  if (rest.size() > max_line_bytes_) return LineResult(asio::error::message_size);
  return LineResult(std::move(rest));
}

void LineReader::compact() {
  if (start_ == 0) return;
  buffer_.erase(0, start_);
  start_ = 0;
  if (buffer_.empty() && buffer_.capacity() > kKeptBufferBytes) std::string().swap(buffer_);
}

void LineReader::close() {
  boost::system::error_code ignored;
  stream_.close(ignored);
}

LineWriter::LineWriter(PipeStream stream) : stream_(std::move(stream)) { internal::ignore_sigpipe(); }

asio::awaitable<IoResult<void>> LineWriter::write_line(std::string line) {
  if (line.find('\n') != std::string::npos) co_return asio::error::invalid_argument;
  line.push_back('\n');
  try {
    auto [error, count] =
        co_await asio::async_write(stream_, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    if (error) co_return error;
    co_return ok();
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

void LineWriter::close() {
  boost::system::error_code ignored;
  stream_.close(ignored);
}

}  // namespace tav::async
