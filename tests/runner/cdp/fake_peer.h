// The browser's side of a DevTools connection, played by a test over two pipes, with a runtime for the
// runner's side.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "runner/cdp/connection.h"
#include "runner/cdp/pipe_framing.h"

namespace tav::runner::testing {

// How long a test waits for a task that should end before it reports a hang: only a hang comes near
// it, however busy the machine.
inline constexpr auto kTestBound = std::chrono::minutes(2);

class FakePeer {
 public:
  FakePeer() {
    int to_browser[2];
    int from_browser[2];
    EXPECT_EQ(::pipe2(to_browser, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_browser, O_CLOEXEC), 0);
    browser_input_.reset(to_browser[0]);
    browser_output_.reset(from_browser[1]);
    reader_.emplace(browser_input_.get());
    auto started =
        cdp::start_connection(runtime_.executor(), UniqueFd(from_browser[0]), UniqueFd(to_browser[1]));
    EXPECT_TRUE(started.has_value());
    connection_ = std::move(started).value();
  }

  std::shared_ptr<cdp::CdpConnection>& connection() { return connection_; }
  async::Runtime& runtime() { return runtime_; }

  // Starts `task` on the runtime; `finish` collects its value.
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(runtime_.executor(), keep_value(std::move(task), promise),
                          [promise](std::exception_ptr error) {
                            if (error) promise->set_exception(error);
                          });
    return future;
  }

  template <typename T>
  static T finish(std::future<T>& running, int line = __builtin_LINE()) {
    if (running.wait_for(kTestBound) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish (line " << line << ")";
      std::abort();
    }
    return running.get();
  }

  std::future<cdp::CdpResult<json::Value>> command(std::optional<std::string> session, std::string method,
                                                   std::string params_text = "{}") {
    auto params = json::parse(params_text);
    EXPECT_TRUE(params.has_value());
    return start(
        cdp::send_command(connection_, std::move(session), std::move(method), std::move(params).value()));
  }

  // The text of the next command the runner wrote; nothing once its writer has closed the pipe.
  std::optional<std::string> next_command_text() {
    auto frame = reader_->next();
    if (!frame) return std::nullopt;
    return std::string(*frame);
  }

  // The next command, parsed; fails the test when there is none.
  json::Value next_command() {
    auto text = next_command_text();
    EXPECT_TRUE(text.has_value()) << "no command";
    if (!text) return json::Value();
    auto value = json::parse(*text);
    EXPECT_TRUE(value.has_value()) << *text;
    return value ? std::move(value).value() : json::Value();
  }

  void write_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto written = ::write(browser_output_.get(), bytes.data(), bytes.size());
      ASSERT_GT(written, 0);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void send(std::string_view json_text) { ASSERT_TRUE(cdp::write_frame(browser_output_.get(), json_text)); }

  // The browser's output ends, as when it exits.
  void close_output() { browser_output_.reset(); }
  // The browser stops reading its input.
  void close_input() { browser_input_.reset(); }

 private:
  template <typename T>
  static boost::asio::awaitable<void> keep_value(boost::asio::awaitable<T> task,
                                                 std::shared_ptr<std::promise<T>> promise) {
    promise->set_value(co_await std::move(task));
  }

  async::Runtime runtime_{2};
  UniqueFd browser_input_;   // what the runner writes arrives here
  UniqueFd browser_output_;  // what is written here reaches the runner
  std::optional<cdp::FrameReader> reader_;
  std::shared_ptr<cdp::CdpConnection> connection_;
};

}  // namespace tav::runner::testing
