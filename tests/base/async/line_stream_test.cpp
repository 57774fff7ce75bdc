/*
 * Drives the line reader and writer over real POSIX pipes, so partial reads, the end of the stream
 * and a vanished peer come from the kernel. Each test is a coroutine that makes its pipe on its
 * own executor and that `run_ok` runs to its end on a `Runtime`. The end under test is moved into
 * the reader or writer; an end left in the `Pipe` stays open until closed or destroyed.
 */
#include "base/async/line_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "async_test_support.h"
#include "base/async/timeout.h"

namespace tav::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;
using ::testing::ElementsAreArray;
using testing::fail_on_exception;
using testing::FailsWithCode;
using testing::read_all;
using testing::run_ok;

struct Pipe {
  asio::posix::stream_descriptor read_end;
  asio::posix::stream_descriptor write_end;
};

Pipe make_pipe(const asio::any_io_executor& executor) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  return Pipe{asio::posix::stream_descriptor(executor, fds[0]),
              asio::posix::stream_descriptor(executor, fds[1])};
}

// Writes `bytes` into a pipe from a coroutine of its own, closes it, and reads it back line by line
// (see `read_all`); the end of the stream must then be reported again.
asio::awaitable<std::vector<std::string>> read_lines_of(std::string bytes, std::size_t max_line_bytes) {
  Pipe pipe = make_pipe(co_await asio::this_coro::executor);
  auto write_and_close = [&]() -> asio::awaitable<void> {
    co_await asio::async_write(pipe.write_end, asio::buffer(bytes), asio::use_awaitable);
    // The end of the stream depends on this close: `pipe` lives on in the outer coroutine, so
    // without it `read_all` would wait forever.
    pipe.write_end.close();
  };
  // A pipe holds a limited number of bytes (65,536 by default on Linux), so writing the
  // 200,000-byte line before reading would stall; the writer has to run alongside the reader.
  asio::co_spawn(pipe.write_end.get_executor(), write_and_close, fail_on_exception());
  LineReader reader(std::move(pipe.read_end), max_line_bytes);
  std::vector<std::string> lines = co_await read_all(reader);
  auto after_the_end = co_await reader.read_line();
  EXPECT_TRUE(!after_the_end && after_the_end.error() == asio::error::eof);
  co_return lines;
}

const std::string kTooLong = "<error: Message too long>";

TEST(LineReader, SplitsAndBoundsLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t max_line_bytes;
    std::vector<std::string> expected;
  };
  const std::string long_line(200'000, 'x');
  // The limit counts content without its terminator: with 4, "abcd\r\n" passes although it takes
  // six bytes, while "abcd\r" at the end fails, because a carriage return with no line feed after
  // it is content and makes five.
  const std::vector<Case> cases = {
      {"line feeds", "a\nb\n", 16, {"a", "b"}},
      {"carriage return before line feed", "a\r\nb\r\n", 16, {"a", "b"}},
      {"lone carriage return stays", "a\rb\n", 16, {"a\rb"}},
      {"empty lines", "\n\n", 16, {"", ""}},
      {"last line without line feed", "a\nrest", 16, {"a", "rest"}},
      {"carriage return at the very end stays", "x\r", 16, {"x\r"}},
      {"nothing", "", 16, {}},
      {"exactly the limit", "abcd\nabc\r\n", 4, {"abcd", "abc"}},
      {"the limit before a carriage return", "abcd\r\n", 4, {"abcd"}},
      {"one byte over, found at the line feed", "abcde\nok\n", 4, {kTooLong, "ok"}},
      {"far over, skipped to the next line", "abcdefghijkl\nok\n", 4, {kTooLong, "ok"}},
      {"over-long last line", "ok\nabcdefghijkl", 4, {"ok", kTooLong}},
      {"over by its carriage return at the end", "abcd\r", 4, {kTooLong}},
      {"long line over many reads", long_line + "\nafter\n", 1 << 20, {long_line, "after"}},
      {"long over-long line over many reads", long_line + "\nafter\n", 1000, {kTooLong, "after"}},
  };
  Runtime runtime(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_THAT(run_ok(runtime, read_lines_of(test.bytes, test.max_line_bytes)),
                ElementsAreArray(test.expected));
  }
}

TEST(LineReader, ACancelledReadKeepsWhatItHadRead) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<std::string> {
    Pipe pipe = make_pipe(co_await asio::this_coro::executor);
    // The length 3 leaves out the literal's null byte, which would otherwise end up inside the
    // line.
    co_await asio::async_write(pipe.write_end, asio::buffer("par", 3), asio::use_awaitable);
    LineReader reader(std::move(pipe.read_end));
    LineWriter writer(std::move(pipe.write_end));
    auto first = co_await with_timeout(reader.read_line(), 5ms);
    EXPECT_TRUE(!first && first.error() == asio::error::timed_out);
    // The writer stays open, so the next read can only finish through a line feed added by
    // `write_line`, not through the end of the stream. The bytes "par" have already left the pipe
    // and can only come from the reader.
    EXPECT_TRUE((co_await writer.write_line("tial")).has_value());
    auto line = co_await reader.read_line();
    co_return line ? line.value() : line.error().message();
  };
  EXPECT_EQ(run_ok(runtime, scenario()), "partial");
}

TEST(LineWriter, RefusesALineThatHoldsALineFeed) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<IoResult<void>> {
    Pipe pipe = make_pipe(co_await asio::this_coro::executor);
    // The read end stays open in `pipe`, so a broken pipe cannot be what makes the write fail.
    LineWriter writer(std::move(pipe.write_end));
    co_return co_await writer.write_line("two\nlines");
  };
  EXPECT_THAT(run_ok(runtime, scenario()), FailsWithCode(asio::error::invalid_argument));
}

TEST(LineWriter, WritingAfterTheReaderHasGoneIsAnError) {
  Runtime runtime(1);
  auto scenario = []() -> asio::awaitable<IoResult<void>> {
    Pipe pipe = make_pipe(co_await asio::this_coro::executor);
    LineWriter writer(std::move(pipe.write_end));
    // With no read end left, a write raises SIGPIPE, which by default ends the process;
    // runtime_test.cpp checks that the signal is ignored while a `Runtime` exists.
    pipe.read_end.close();
    co_return co_await writer.write_line("anyone?");
  };
  EXPECT_THAT(run_ok(runtime, scenario()), FailsWithCode(asio::error::broken_pipe));
}

}  // namespace
}  // namespace tav::async
