// A browser played by a function: every command that the runner writes is answered by `answer`,
// on a thread of the test, in the order the commands arrive. For code that sends many commands at
// once, where answering them one by one from the test body would not do.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/cdp/connection.h"
#include "runner/cdp/pipe_framing.h"
#include "runner/page/page.h"

namespace tav::runner::testing {

// What the browser answers: the command's result, or an error with its message. A result given as
// text (`raw_result`) is written as it is, without being copied: for answers of many megabytes.
struct Reply {
  json::Value result;
  std::optional<std::string> error;
  std::shared_ptr<const std::string> raw_result;
};
inline Reply answer_with(json::Value result) { return Reply{std::move(result), std::nullopt}; }
inline Reply fail_with(std::string message) { return Reply{json::Value(), std::move(message)}; }

class ScriptedBrowser {
 public:
  using Answer =
      std::function<Reply(const std::string& method, const json::Value& params, const std::string& session)>;

  explicit ScriptedBrowser(Answer answer) : answer_(std::move(answer)) {
    int to_browser[2];
    int from_browser[2];
    EXPECT_EQ(::pipe2(to_browser, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_browser, O_CLOEXEC), 0);
    input_.reset(to_browser[0]);
    output_.reset(from_browser[1]);
    auto started =
        cdp::start_connection(runtime_.executor(), UniqueFd(from_browser[0]), UniqueFd(to_browser[1]));
    EXPECT_TRUE(started.has_value());
    connection_ = std::move(started).value();
    thread_ = std::thread([this] { serve(); });
  }
  ScriptedBrowser(const ScriptedBrowser&) = delete;
  ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;
  ~ScriptedBrowser() {
    stop_ = true;
    thread_.join();
  }

  const std::shared_ptr<cdp::CdpConnection>& connection() const { return connection_; }

  // A page on session "S" whose main frame (and target) is "main".
  page::Page page(std::uint64_t index = 0) const {
    return page::Page{"S", "main", connection_, page::new_page_state(index, std::nullopt, nullptr)};
  }

  // `task` on the browser's strand, where the tasks of a page run as a run's do.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto outcome = runtime_.run(async::on_strand(strand_, std::move(task)));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().text();
    return std::move(outcome).value();
  }

  // "<session> <method>" of every command so far, in arrival order.
  std::vector<std::string> commands() const {
    const std::lock_guard lock(mutex_);
    return commands_;
  }
  void forget_commands() {
    const std::lock_guard lock(mutex_);
    commands_.clear();
  }

 private:
  void serve() {
    cdp::FrameSplitter splitter;
    while (!stop_) {
      pollfd ready{input_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const auto space = splitter.space();
      const auto count = ::read(input_.get(), space.data(), space.size());
      if (count <= 0) return;
      splitter.commit(static_cast<std::size_t>(count));
      while (const auto frame = splitter.next()) {
        if (!handle(*frame)) return;
      }
    }
  }

  bool handle(std::string_view frame) {
    auto command = json::parse(frame);
    if (!command) return true;
    const auto& value = command.value();
    const auto method = value.value("method", "");
    const auto session = value.value("sessionId", "");
    {
      const std::lock_guard lock(mutex_);
      commands_.push_back(session + " " + method);
    }
    const auto reply = answer_(method, value.value("params", json::Value::object()), session);
    if (reply.raw_result) {
      const std::string start = "{\"id\":" + std::to_string(value.value("id", 0)) + ",\"result\":";
      return write_all(start) && write_all(*reply.raw_result) && write_all(std::string_view("}\0", 2));
    }
    json::Value message{{"id", value.value("id", 0)}};
    if (reply.error) {
      message["error"] = json::Value{{"code", -32000}, {"message", *reply.error}};
    } else {
      message["result"] = reply.result;
    }
    return cdp::write_frame(output_.get(), json::write_compact(message));
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto written = ::write(output_.get(), bytes.data(), bytes.size());
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  Answer answer_;
  async::Runtime runtime_{2};
  boost::asio::any_io_executor strand_ = async::task_strand(runtime_.executor());
  UniqueFd input_;   // what the runner writes
  UniqueFd output_;  // what the runner reads
  std::shared_ptr<cdp::CdpConnection> connection_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tav::runner::testing
