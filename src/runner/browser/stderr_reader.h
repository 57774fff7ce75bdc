// The browser's standard error: each line is logged, and the last lines are kept for the launch's
// message when the browser ends before it answers.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/line_stream.h"

namespace tav::runner::browser {

inline constexpr std::size_t kStderrTailLines = 20;
// A longer line ends the reading, as a line that is not UTF-8 does.
inline constexpr std::size_t kMaxStderrLineBytes = std::size_t{1} << 20;

// The last `kStderrTailLines` lines, oldest first. Shared by the reader and the launch.
class StderrTail {
 public:
  void append(std::string line);
  // The lines joined with "\n".
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by `mutex_`
};

// Reads `stream` line by line until it ends, a read fails or a line is not UTF-8 (or is longer than
// `kMaxStderrLineBytes`); each line is logged at trace level (target "chromium") and appended to
// `tail`. Reports nothing; closes the stream when it ends, so the browser never blocks on a full pipe.
boost::asio::awaitable<void> browser_stderr_reader(async::PipeStream stream,
                                                   std::shared_ptr<StderrTail> tail);

}  // namespace tav::runner::browser
