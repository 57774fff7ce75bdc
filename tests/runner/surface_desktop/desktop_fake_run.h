// A desktop run on the client's scripted fake worker, and the request lines the worker read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "desktop/client/worker_client.h"
#include "desktop/client/worker_test_support.h"
#include "runner/api/script_selector.h"
#include "runner/engine/run_control.h"
#include "runner/surface/desktop_run.h"
#include "testing/temp_dir.h"

namespace tav::runner::desktop_side_testing {

using namespace std::chrono_literals;

// The handshake every script starts with.
inline constexpr std::string_view kGreeting = "read\nhello 5\n";

class FakeDesktopRun : public ::testing::Test {
 protected:
  // A worker that follows `script` after the handshake.
  std::shared_ptr<desktop::client::WorkerClient> start(std::string_view script) {
    worker_path_ = desktop::testing::fake_worker(temp_, std::string(kGreeting) + std::string(script));
    auto started =
        runtime_.run(desktop::client::start_worker(worker_path_, false, {.handshake = 5s, .request = 5s}));
    EXPECT_TRUE(started.has_value() && started.value().has_value());
    if (!started.has_value() || !started.value().has_value()) return nullptr;
    return started.value().value();
  }

  // A run on a worker that follows `script`, with a whole hour to go.
  std::shared_ptr<surface::DesktopRun> run_on(std::string_view script) {
    auto run = std::make_shared<surface::DesktopRun>();
    run->app = "notepad";
    run->client = start(script);
    run->control = engine::run_control_new(1h);
    return run;
  }

  // The request lines the worker read after the handshake, each as a JSON value without its id.
  std::vector<json::Value> sent() const {
    std::ifstream file(worker_path_ + ".requests");
    std::vector<json::Value> requests;
    std::string line;
    for (bool greeting = true; std::getline(file, line); greeting = false) {
      if (greeting) continue;
      auto value = json::parse(line);
      EXPECT_TRUE(value.has_value()) << line;
      if (!value) continue;
      value.value().erase("id");
      requests.push_back(std::move(value).value());
    }
    return requests;
  }

  template <typename T>
  T run_task(boost::asio::awaitable<T> task) {
    auto done = runtime_.run(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(done).value();
  }

  async::Runtime runtime_{2};
  tav::testing::TempDir temp_{"surface-desktop"};
  std::string worker_path_;
};

inline json::Value json_of(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : json::Value();
}

// `{ role: "button", name: "Save" }`.
inline api::ScriptSelector save_button() {
  desktop::protocol::Query query;
  query.role = "button";
  query.name = "Save";
  return api::ScriptSelector{api::DesktopQuery{std::move(query)}};
}

}  // namespace tav::runner::desktop_side_testing
