// Stand-ins for a run's page and desktop worker, as the live board holds them.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/live/live_board.h"

namespace tav::runner::testing {

// The header of a JPEG of `width` by `height`: enough for `jpeg_size`, which reads no further.
inline std::string jpeg_header(std::uint16_t width, std::uint16_t height, char fill = 0) {
  std::string bytes = {'\xFF', '\xD8', '\xFF', '\xC0', 0, 17, 8};
  bytes += static_cast<char>(height >> 8);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>(width >> 8);
  bytes += static_cast<char>(width & 0xFF);
  bytes += std::string(8, fill);
  return bytes;
}

inline boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

class FakeLivePage final : public LivePage {
 public:
  // Each screenshot takes `delay` and gives `picture`.
  std::string picture = jpeg_header(640, 480);
  std::chrono::steady_clock::duration delay{};
  std::atomic<int> screenshots{0};
  std::optional<Info> info = Info{"http://a.test/page?token=hunter2", 1, 2};

  boost::asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t, int) override {
    ++screenshots;
    if (delay > std::chrono::steady_clock::duration::zero()) co_await pause(delay);
    co_return picture;
  }
  boost::asio::awaitable<std::optional<Info>> live_info() override { co_return info; }
};

class FakeLiveDesktop final : public LiveDesktop {
 public:
  // Answers in turn; the quality of each request is noted.
  std::deque<Result<json::Value, desktop::Failure>> answers;
  std::vector<int> qualities;
  std::optional<Pending> pending;

  boost::asio::awaitable<Result<json::Value, desktop::Failure>> request_frame(std::uint32_t,
                                                                              std::uint8_t quality) override {
    qualities.push_back(quality);
    auto answer = std::move(answers.front());
    answers.pop_front();
    co_return answer;
  }
  std::optional<Pending> oldest_pending() const override { return pending; }
};

}  // namespace tav::runner::testing
