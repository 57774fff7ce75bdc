// A scripted input device for the tests of code that plans synthetic input: it records every batch
// of events, pointer placement and pause in one log, in order, and can refuse a batch (as a secure
// desktop does) or the pointer placement. The pauses are those on the fake's own manual clock
// (`clock()`): each blocking sleep on it moves it on at once and shows in the log as the time it
// moved; pauses on any other clock are not seen. Keys and buttons are down or toggled as the test sets
// them; a key-up event sent through it lets the key go, as the system would.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/time/clock.h"
#include "platform/input_device.h"

namespace tav::platform {

class FakeInputDevice final : public InputDevice {
 public:
  FakeInputDevice() {
    clock_.advance_on_blocking_sleep([this] {
      const time::MonotonicInstant now = clock_.monotonic_now();
      log_.emplace_back(Pause{std::chrono::duration_cast<std::chrono::milliseconds>(now - last_step_)});
      last_step_ = now;
    });
  }
  // The clock's hook refers to this device.
  FakeInputDevice(const FakeInputDevice&) = delete;
  FakeInputDevice& operator=(const FakeInputDevice&) = delete;

  // The clock the code under test pauses on.
  time::ManualClock& clock() { return clock_; }

  // Where the pointer was put.
  using CursorMove = Point;
  struct Pause {
    std::chrono::milliseconds time{};
    friend bool operator==(const Pause&, const Pause&) = default;
  };
  using Batch = std::vector<InputEvent>;
  using Step = std::variant<Batch, CursorMove, Pause>;

  // Everything done so far, in order.
  const std::vector<Step>& log() const { return log_; }
  // The batches sent, in order (refused ones included).
  std::vector<Batch> batches() const {
    std::vector<Batch> sent;
    for (const Step& step : log_) {
      if (const auto* batch = std::get_if<Batch>(&step)) sent.push_back(*batch);
    }
    return sent;
  }
  // All events of all batches, in order.
  std::vector<InputEvent> events() const {
    std::vector<InputEvent> all;
    for (const Batch& batch : batches()) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
  void clear_log() { log_.clear(); }

  // The `index`th batch from now on (0: the next) is refused after taking `taken` of its events.
  void block_batch(std::size_t index, std::size_t taken = 0) { blocked_ = Blocked{sent_ + index, taken}; }
  // Every pointer placement fails with `text`.
  void refuse_cursor(std::string text) { cursor_refusal_ = std::move(text); }
  void set_down(std::uint16_t vk, bool down) {
    if (down) {
      down_.insert(vk);
    } else {
      down_.erase(vk);
    }
  }
  // Keys that stay down whatever is sent (a stuck key).
  void set_stuck(std::uint16_t vk) { stuck_.insert(vk); }
  void set_toggled(std::uint16_t vk, bool on) { toggled_[vk] = on; }
  void set_double_click_time(std::chrono::milliseconds time) { double_click_ = time; }
  void set_virtual_screen(Rect screen) { screen_ = screen; }
  // VkKeyScanExW's answer for a unit; units not set answer their ASCII upper case as the key,
  // with Shift for 'A'..'Z', and −1 beyond ASCII.
  void set_key_for_unit(char16_t unit, std::int16_t answer) { keys_[unit] = answer; }

  Result<void> send_input(std::span<const InputEvent> events) override {
    log_.emplace_back(Batch(events.begin(), events.end()));
    last_step_ = clock_.monotonic_now();
    const std::size_t index = sent_++;
    if (blocked_ && blocked_->batch == index) {
      return Error("input was blocked (" + std::to_string(blocked_->taken) + " of " +
                   std::to_string(events.size()) + " events sent): Access is denied. (os error 5)");
    }
    for (const InputEvent& event : events) {
      if (event.kind != InputEvent::Kind::Key) continue;
      if ((event.flags & kKeyUp) != 0) {
        if (!stuck_.contains(event.vk)) down_.erase(event.vk);
        // A lock key toggles on its press.
      } else if (event.vk == 0x14 || event.vk == 0x90 || event.vk == 0x91) {
        toggled_[event.vk] = !toggled_[event.vk];
      }
    }
    for (const InputEvent& event : events) {
      if (event.kind != InputEvent::Kind::Mouse) continue;
      const auto release = [&](std::uint32_t flag, std::uint16_t vk) {
        if ((event.flags & flag) != 0 && !stuck_.contains(vk)) down_.erase(vk);
      };
      release(kMouseLeftUp, 0x01);
      release(kMouseRightUp, 0x02);
      release(kMouseMiddleUp, 0x04);
      if ((event.flags & kMouseSideUp) != 0) release(kMouseSideUp, event.mouse_data == 1 ? 0x05 : 0x06);
    }
    return ok();
  }
  Result<void> set_cursor_pos(Point point) override {
    if (cursor_refusal_) return Error(*cursor_refusal_);
    log_.emplace_back(point);
    last_step_ = clock_.monotonic_now();
    return ok();
  }
  std::chrono::milliseconds double_click_time() override { return double_click_; }
  Rect virtual_screen() override { return screen_; }
  KeyboardLayout foreground_layout() override { return 0x04090409; }
  std::uint16_t scan_code(std::uint16_t vk, KeyboardLayout /*layout*/) override {
    return static_cast<std::uint16_t>(0x100 + vk);
  }
  std::int16_t key_for_unit(char16_t unit, KeyboardLayout /*layout*/) override {
    if (const auto found = keys_.find(unit); found != keys_.end()) return found->second;
    if (unit >= u'a' && unit <= u'z') return static_cast<std::int16_t>(unit - u'a' + u'A');
    if (unit >= u'A' && unit <= u'Z') return static_cast<std::int16_t>(0x100 | unit);
    if (unit >= u'0' && unit <= u'9') return static_cast<std::int16_t>(unit);
    return -1;
  }
  bool is_down(std::uint16_t vk) override { return down_.contains(vk); }
  bool is_toggled(std::uint16_t vk) override { return toggled_[vk]; }

 private:
  struct Blocked {
    std::size_t batch = 0;
    std::size_t taken = 0;
  };
  std::vector<Step> log_;
  time::ManualClock clock_{time::Timestamp()};
  // The clock's reading at the last step logged: a pause is the time from there.
  time::MonotonicInstant last_step_ = clock_.monotonic_now();
  std::size_t sent_ = 0;
  std::optional<Blocked> blocked_;
  std::optional<std::string> cursor_refusal_;
  std::set<std::uint16_t> down_;
  std::set<std::uint16_t> stuck_;
  std::map<std::uint16_t, bool> toggled_;
  std::map<char16_t, std::int16_t> keys_;
  std::chrono::milliseconds double_click_{500};
  Rect screen_{0, 0, 1920, 1080};
};

}  // namespace tav::platform
