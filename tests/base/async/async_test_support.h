// Small helpers for the async tests: run a coroutine to its end, spawn one whose exceptions fail
// the test, let queued handlers run.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/io_result.h"
#include "base/async/line_stream.h"
#include "base/async/runtime.h"

namespace tav::async::testing {

namespace asio = boost::asio;

// Runs `task` on `runtime` and returns its value. A task that throws is a broken test: it is
// reported and the test program stops.
template <typename T>
T run_ok(Runtime& runtime, asio::awaitable<T> task) {
  auto result = runtime.run(std::move(task));
  if (!result) {
    ADD_FAILURE() << result.error().text();
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// The completion handler of a spawned test coroutine: an exception fails the test.
inline auto fail_on_exception() {
  return [](std::exception_ptr error) {
    if (error) ADD_FAILURE() << internal::describe_exception(error);
  };
}

// Matches an `IoResult` that failed with an error equal (or equivalent, for an errc value) to
// `expected`.
MATCHER_P(FailsWithCode, expected, "fails with " + ::testing::PrintToString(expected)) {
  if (arg.has_value()) {
    *result_listener << "which holds a value";
    return false;
  }
  *result_listener << "whose error is " << arg.error().message();
  return arg.error() == expected;
}

// Every line of `reader` to the end of its stream. An over-long line shows as "<error: Message too
// long>" and reading goes on; any other error shows as "<error: ...>" and ends the list.
inline asio::awaitable<std::vector<std::string>> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = co_await reader.read_line();
    if (line) {
      lines.push_back(line.value());
      continue;
    }
    if (line.error() == asio::error::eof) co_return lines;
    lines.push_back("<error: " + line.error().message() + ">");
    if (line.error() != asio::error::message_size) co_return lines;
  }
}

// Lets every handler queued so far on the (single-threaded) executor run before going on.
inline asio::awaitable<void> let_others_run() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Waits far longer than any test runs, unless cancelled.
inline asio::awaitable<IoResult<void>> wait_a_long_time() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (error) co_return error;
  co_return ok();
}

// Spins until `ready` (each look yields the thread); bounded so a broken test fails instead of hanging.
template <typename Ready>
bool wait_until(Ready ready) {
  for (int look = 0; look < 100'000'000; ++look) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return false;
}

// The error of `result`, or an empty error code for a success.
template <typename T>
boost::system::error_code error_of(const IoResult<T>& result) {
  return result ? boost::system::error_code() : result.error();
}

}  // namespace tav::async::testing
