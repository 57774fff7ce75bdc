// Reading what a started test app writes, one line at a time, for the Windows tests that drive it.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/line_stream.h"

namespace tav::testing::win32 {

// The next line of the app's output, running `io` until it is there; none at the end.
inline std::optional<std::string> next_output_line(boost::asio::io_context& io, async::LineReader& output) {
  std::optional<std::string> line;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto read = co_await output.read_line();
        if (read) line = read.value();
      },
      boost::asio::detached);
  io.restart();
  io.run();
  return line;
}

}  // namespace tav::testing::win32
