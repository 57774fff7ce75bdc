/*
 * Carries the layer's input calls to the free functions of the input library, all over one device.
 * Each result goes through `as_outcome`, so a failed call reaches the worker as the "error" kind
 * and not as "fail". The `desktop::` prefix is needed because inside a member the bare name would
 * find the method itself.
 */
#include "desktop/input/synthetic_input.h"
#include "desktop/worker/internal/failure.h"
#include "desktop/worker/layer_adapters.h"

namespace tav::desktop {

using internal::as_outcome;

WorkerOutcome<void> InputAdapter::click_at(ScreenPoint point, std::uint32_t count, MouseButton button) {
  return as_outcome(desktop::click_at(device_, point.x, point.y, count, button));
}

// The library takes the modifier before the coordinates, the other way round from this method.
WorkerOutcome<void> InputAdapter::modifier_click(ScreenPoint point, const std::string& modifier) {
  return as_outcome(desktop::modifier_click(device_, modifier, point.x, point.y));
}

WorkerOutcome<void> InputAdapter::move_mouse_to(ScreenPoint point) {
  return as_outcome(desktop::move_mouse_to(device_, point.x, point.y));
}

WorkerOutcome<void> InputAdapter::drag_mouse(ScreenPoint from, ScreenPoint to) {
  return as_outcome(desktop::drag_mouse(device_, from.x, from.y, to.x, to.y));
}

WorkerOutcome<void> InputAdapter::wheel_at(ScreenPoint point, std::int32_t horizontal,
                                           std::int32_t vertical) {
  return as_outcome(desktop::wheel_at(device_, point.x, point.y, horizontal, vertical));
}

WorkerOutcome<void> InputAdapter::press_keys(const std::string& chord) {
  return as_outcome(desktop::press_keys(device_, chord));
}

WorkerOutcome<void> InputAdapter::type_text(const std::string& text) {
  return as_outcome(desktop::type_text(device_, text));
}

}  // namespace tav::desktop
