// A run surface for tests that need no browser and no worker: the live views' pictures, places and
// pending desktop request as the test sets them, and every step operation refused until a test
// overrides it.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/surface/run_surface.h"

namespace tav::runner::testing {

// The header of a JPEG of `width` by `height`: enough for `jpeg_size`, which reads no further.
inline std::string jpeg_header(std::uint16_t width, std::uint16_t height, char fill = 0) {
  // Built from a list of characters, so the zero in it is kept and does not end the string.
  std::string bytes = {'\xFF', '\xD8', '\xFF', '\xC0', 0, 17, 8};
  // The height goes before the width, each with its high byte first. For 640 by 480 the four bytes
  // are 1, 224, 2 and 128, since 480 is 1 * 256 + 224 and 640 is 2 * 256 + 128.
  bytes += static_cast<char>(height >> 8);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>(width >> 8);
  bytes += static_cast<char>(width & 0xFF);
  // A different fill gives pictures of one size whose bytes differ.
  bytes += std::string(8, fill);
  return bytes;
}

inline boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  // The timer runs on the executor of the awaiting coroutine, so no thread is blocked. With
  // as_tuple a cancelled wait comes back as an error code instead of an exception, and the pause
  // just ends early.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// The overrides are const, so what they change while answering is mutable. The other public fields
// are plain settings that are read again on each call, so a test can change them between calls.
class FakeSurface : public surface::RunSurface {
 public:
  explicit FakeSurface(api::EngineKind engine = api::EngineKind::Browser) : kind(engine) {}

  api::EngineKind kind;

  // A page's live pictures: each takes `delay` and gives `picture`.
  std::string picture = jpeg_header(640, 480);
  std::chrono::steady_clock::duration delay{};
  // Atomic, so that a test can read the count while pictures are being taken on another thread.
  mutable std::atomic<int> screenshots{0};
  std::optional<surface::LivePlace> place = surface::LivePlace{"http://a.test/page?token=hunter2", 1, 2};
  // The desktop's live frames: the answers in turn; the quality of each request is noted.
  mutable std::deque<Result<json::Value, desktop::protocol::Failure>> answers;
  mutable std::vector<int> qualities;
  std::optional<surface::PendingOp> pending;

  api::EngineKind engine() const override { return kind; }

  // The refusals are coroutines too: the error is the result of awaiting the operation, not of
  // calling it.
  Op<std::optional<surface::Located>> locate(const api::ScriptSelector&,
                                             const surface::TestFiles&) const override {
    co_return refused();
  }
  Op<std::optional<surface::Located>> wait_state(Deadline, const api::ScriptSelector&, surface::WantedState,
                                                 const surface::TestFiles&) const override {
    co_return refused();
  }
  Op<surface::ElementInfo> element_info(const surface::Located&, const api::ScriptSelector&) const override {
    co_return refused();
  }
  Op<std::optional<std::string>> element_action(Deadline, const api::ScriptSelector&,
                                                const input::ElementAction&,
                                                const surface::TestFiles&) const override {
    co_return refused();
  }
  Op<void> settle() const override { co_return refused(); }
  Op<void> click_at(double, double, std::uint32_t, api::MouseButton) const override { co_return refused(); }
  Op<surface::ReadTable> read_table(Deadline, const api::ScriptSelector&) const override {
    co_return refused();
  }
  Op<api::ReceivedText> read_text(const std::optional<surface::Located>&) const override {
    co_return refused();
  }
  Op<surface::ValueReading> read_value(const surface::Located&,
                                       const surface::ExpectedValue&) const override {
    co_return refused();
  }
  Op<std::vector<std::uint8_t>> screenshot(surface::ScreenshotFormat) const override { co_return refused(); }
  Op<image::RgbaImage> element_screenshot(const std::optional<surface::Located>&) const override {
    co_return refused();
  }
  Op<void> navigate(std::string) const override { co_return refused(); }
  Op<std::string> current_url() const override { co_return refused(); }
  Op<json::Value> snapshot(page::SnapshotFor) const override { co_return refused(); }
  // The return type has no room for an error, so an empty object stands in for a refusal.
  boost::asio::awaitable<json::Value> location() const override { co_return json::Value::object(); }

  boost::asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t, int) const override {
    // Counted before the pause, so a picture still under way is already in the count. The
    // requested size and quality are ignored.
    ++screenshots;
    // With no delay the coroutine does not suspend here and the picture is ready at once.
    if (delay > std::chrono::steady_clock::duration::zero()) co_await pause(delay);
    co_return picture;
  }
  boost::asio::awaitable<Result<json::Value, desktop::protocol::Failure>> live_frame(
      std::uint32_t, std::uint8_t quality) const override {
    qualities.push_back(quality);
    // The queue must not be empty: front() on an empty deque is undefined, so a test queues one
    // answer for each frame it lets be requested. The answer is moved out before pop_front
    // destroys its place.
    auto answer = std::move(answers.front());
    answers.pop_front();
    co_return answer;
  }
  boost::asio::awaitable<std::optional<surface::LivePlace>> live_place() const override { co_return place; }
  std::optional<surface::PendingOp> oldest_pending() const override { return pending; }
  bool gone() const override { return false; }

 protected:
  // One shared text for all refused operations, so a test that reaches one by accident fails with
  // a message that names the fake.
  static api::StepError refused() { return api::StepError::error("the fake surface does not do this"); }
};

}  // namespace tav::runner::testing
