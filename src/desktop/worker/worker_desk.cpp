#include "desktop/worker/internal/worker_desk.h"

#include <string>

#include "desktop/input/synthetic_input.h"
#include "desktop/worker/app_control.h"
#include "desktop/worker/internal/failure.h"

namespace tav::desktop::worker::internal {

std::optional<uia::WindowInfo> WorkerDesk::window_info(std::uint64_t window) {
  return worker_.desktop.window_info(window);
}

std::uint64_t WorkerDesk::root_window_at(Point point) { return worker_.desktop.root_window_at(point); }

std::uint64_t WorkerDesk::root_of(std::uint64_t window) { return worker_.desktop.root_window_of(window); }

uia::Outcome<void> WorkerDesk::focus_app_window(std::uint64_t window) {
  return desktop::worker::focus_app_window(worker_, window);
}

void WorkerDesk::set_foreground_window(std::uint64_t window) { (void)worker_.desktop.set_foreground(window); }

std::uint32_t WorkerDesk::window_style(std::uint64_t window) { return worker_.desktop.window_style(window); }

uia::Outcome<uia::WindowInfo> WorkerDesk::app_target_window() { return target_window_info(worker_); }

uia::Outcome<void> WorkerDesk::click_at(Point point, std::uint32_t count, protocol::MouseButton button) {
  return as_outcome(desktop::input::click_at(worker_.facilities.input, worker_.clock, point, count, button));
}

uia::Outcome<void> WorkerDesk::modifier_click(Point point, std::string_view modifier) {
  return as_outcome(desktop::input::modifier_click(worker_.facilities.input, modifier, point));
}

uia::Outcome<void> WorkerDesk::press_keys(std::string_view chord) {
  return as_outcome(desktop::input::press_keys(worker_.facilities.input, worker_.clock, chord));
}

uia::Outcome<void> WorkerDesk::type_text(std::string_view text) {
  return as_outcome(desktop::input::type_text(worker_.facilities.input, worker_.clock, text));
}

uia::Outcome<void> WorkerDesk::wheel_at(Point point, protocol::WheelTurn turn) {
  return as_outcome(desktop::input::wheel_at(worker_.facilities.input, worker_.clock, point, turn));
}

Result<void, protocol::Failure> WorkerSapInput::focus_app_window() {
  auto target = target_window_info(worker_);
  if (!target) return std::move(target).error();
  return desktop::worker::focus_app_window(worker_, target.value().handle);
}

Result<void, protocol::Failure> WorkerSapInput::click_at(Point point, std::uint32_t count,
                                                         protocol::MouseButton button) {
  return as_outcome(desktop::input::click_at(worker_.facilities.input, worker_.clock, point, count, button));
}

Result<void, protocol::Failure> WorkerSapInput::press_keys(std::string_view chord) {
  return as_outcome(desktop::input::press_keys(worker_.facilities.input, worker_.clock, chord));
}

Result<void, protocol::Failure> WorkerSapInput::type_text(std::string_view text) {
  return as_outcome(desktop::input::type_text(worker_.facilities.input, worker_.clock, text));
}

}  // namespace tav::desktop::worker::internal
