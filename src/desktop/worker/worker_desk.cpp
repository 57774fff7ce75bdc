#include "desktop/worker/internal/worker_desk.h"

#include <string>

#include "desktop/input/synthetic_input.h"
#include "desktop/worker/app_control.h"
#include "desktop/worker/internal/failure.h"

namespace tav::desktop::worker::internal {

uia::WindowInfo uia_window(const platform::TopWindow& window) {
  return uia::WindowInfo{.title = window.title,
                         .class_name = window.class_name,
                         .process_path = window.process_path,
                         .handle = window.handle,
                         .bounds = window.bounds,
                         .process_id = window.process_id,
                         .minimised = window.minimised};
}

std::vector<uia::WindowInfo> uia_windows(const std::vector<platform::TopWindow>& windows) {
  std::vector<uia::WindowInfo> infos;
  infos.reserve(windows.size());
  for (const platform::TopWindow& window : windows) infos.push_back(uia_window(window));
  return infos;
}

std::optional<uia::WindowInfo> WorkerDesk::window_info(std::uint64_t window) {
  auto facts = worker_.desktop.window_info(window);
  if (!facts) return std::nullopt;
  return uia_window(*facts);
}

std::uint64_t WorkerDesk::root_window_at(Point point) { return worker_.desktop.root_window_at(point); }

std::uint64_t WorkerDesk::root_of(std::uint64_t window) { return worker_.desktop.root_window_of(window); }

uia::Outcome<void> WorkerDesk::focus_app_window(std::uint64_t window) {
  return desktop::worker::focus_app_window(worker_, window);
}

void WorkerDesk::set_foreground_window(std::uint64_t window) { (void)worker_.desktop.set_foreground(window); }

std::uint32_t WorkerDesk::window_style(std::uint64_t window) { return worker_.desktop.window_style(window); }

uia::Outcome<uia::WindowInfo> WorkerDesk::app_target_window() {
  auto target = target_window_info(worker_);
  if (!target) return std::move(target).error();
  return uia_window(target.value());
}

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
