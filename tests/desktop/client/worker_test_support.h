// The client tests' fake worker, and the checks every case shares.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "testing/temp_dir.h"

namespace tav::desktop::testing {

using namespace std::chrono_literals;

// The fake worker under a name of the test's own, with `script` beside it (see fake_worker.cpp).
inline std::string fake_worker(const tav::testing::TempDir& temp, std::string_view script) {
  const std::filesystem::path link = temp.path() / "worker";
  std::filesystem::remove(link);
  std::filesystem::remove(link.string() + ".requests");
  std::filesystem::create_symlink(TAV_FAKE_WORKER, link);
  std::ofstream(link.string() + ".script") << script;
  return link.string();
}

// The processes whose parent is this one, zombies included: what a case would leave behind.
inline std::vector<int> children_of_this_process() {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid ...": the name may hold blanks, so count from its closing parenthesis.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// Polls `condition` every few milliseconds for at most `bound` (by default one that only a hang
// exceeds, whatever the load of the machine); whether it came true.
inline boost::asio::awaitable<bool> eventually(std::function<bool()> condition,
                                               std::chrono::milliseconds bound = 60s) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(5ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return true;
}

}  // namespace tav::desktop::testing
