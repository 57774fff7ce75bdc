#include "desktop/worker/internal/failure.h"
#include "desktop/worker/layer_adapters.h"

namespace tav::desktop {

uia::WindowInfo uia_window(const platform::TopWindow& window) {
  const platform::PixelRect& b = window.bounds;
  return uia::WindowInfo{.title = window.title,
                         .class_name = window.class_name,
                         .process_path = window.process_path,
                         .handle = window.handle,
                         .bounds = Rect{b.x, b.y, b.width, b.height},
                         .process_id = window.process_id,
                         .minimised = window.minimised};
}

std::optional<uia::WindowInfo> WorkerDesk::window_info(std::uint64_t window) {
  auto facts = desktop_.window_info(window);
  if (!facts) return std::nullopt;
  return uia_window(*facts);
}

std::uint64_t WorkerDesk::root_window_at(uia::Point point) {
  return desktop_.root_window_at(point.x, point.y);
}

std::uint64_t WorkerDesk::root_of(std::uint64_t window) { return desktop_.root_window_of(window); }

uia::Outcome<void> WorkerDesk::focus_app_window(std::uint64_t window) {
  if (app_ == nullptr) return internal::error("no app is open");
  return app_->focus_app_window(window);
}

void WorkerDesk::set_foreground_window(std::uint64_t window) { (void)desktop_.set_foreground(window); }

std::uint32_t WorkerDesk::window_style(std::uint64_t window) { return desktop_.window_style(window); }

uia::Outcome<uia::WindowInfo> WorkerDesk::app_target_window() {
  if (app_ == nullptr) return internal::error("no app is open");
  auto target = app_->target_window();
  if (!target) return std::move(target).error();
  return uia_window(target.value());
}

uia::Outcome<void> WorkerDesk::click_at(uia::Point point, std::uint32_t count, MouseButton button) {
  return input_.click_at(ScreenPoint{point.x, point.y}, count, button);
}

uia::Outcome<void> WorkerDesk::modifier_click(uia::Point point, std::string_view modifier) {
  return input_.modifier_click(ScreenPoint{point.x, point.y}, std::string(modifier));
}

uia::Outcome<void> WorkerDesk::press_keys(std::string_view chord) {
  return input_.press_keys(std::string(chord));
}

uia::Outcome<void> WorkerDesk::type_text(std::string_view text) {
  return input_.type_text(std::string(text));
}

uia::Outcome<void> WorkerDesk::wheel_at(uia::Point point, std::int32_t vertical, std::int32_t horizontal) {
  return input_.wheel_at(ScreenPoint{point.x, point.y}, horizontal, vertical);
}

std::uint64_t WorkerDesk::now_ms() { return static_cast<std::uint64_t>(desktop_.steady_ms()); }

void WorkerDesk::sleep_ms(std::uint32_t milliseconds) {
  desktop_.sleep(std::chrono::milliseconds(milliseconds));
}

}  // namespace tav::desktop
