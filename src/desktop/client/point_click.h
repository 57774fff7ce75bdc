// Three operations of the desktop side: a click at a point of the open app's window, with the
// dismiss rules given their chance to clear unexpected windows out of the way; the screen rectangle
// of an element handle; and whether a key chord's modifiers name a key.
//
// The first two run on the worker's request thread, one request at a time, over the worker's
// window, input and element services, which they reach through the narrow interfaces below (the
// worker implements them over the platform layer). The third is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/response.h"

namespace tav::desktop::client {

template <typename T>
using DesktopOutcome = Result<T, protocol::Failure>;

// A top-level window: its handle and its rectangle on the screen.
struct WindowInfo {
  std::uint64_t handle = 0;
  Rect rect;
};

// Left for no name or a blank one; else "left", "right" or "middle" after trimming, in any ASCII
// case. Any other name fails (kind "error") with `unknown mouse button "side"; expected "left",
// "right", or "middle"`.
DesktopOutcome<protocol::MouseButton> parse_mouse_button(const std::optional<std::string>& name);

// The screen point of a point relative to `window`, truncated toward zero. A point that is not
// finite or lies outside the window fails (kind "error") with "(<x>, <y>) is outside the window
// (<width>×<height>)".
DesktopOutcome<Point> window_point(const WindowInfo& window, double x, double y);

// What a point click needs of the worker.
class PointClickDesktop {
 public:
  virtual ~PointClickDesktop() = default;
  // The open app's window to act on, or why there is none.
  virtual DesktopOutcome<WindowInfo> app_target_window() = 0;
  // Records `handle` as the app's last focused window, which the next target choice prefers.
  virtual void remember_focused_window(std::uint64_t handle) = 0;
  virtual DesktopOutcome<void> focus_app_window(std::uint64_t handle) = 0;
  virtual DesktopOutcome<void> click_at(Point point, std::uint32_t count, protocol::MouseButton button) = 0;
  // Clears one unexpected window matched by the dismiss rules; false when none was dismissed.
  virtual bool apply_dismiss_rules() = 0;
};

// The most attempts of one point click; the dismiss rules run between attempts.
inline constexpr int kPointClickAttempts = 4;

// Clicks `count` times with `button` at (`x`, `y`) of the app's target window. A failed attempt is
// tried again only when the dismiss rules cleared a window; the op reports the last attempt's
// failure unchanged. An unknown button fails before any window is looked at.
DesktopOutcome<void> click_window_point(PointClickDesktop& desktop, double x, double y, std::uint32_t count,
                                        const std::optional<std::string>& button);

// The two element registries of the worker.
class ElementRegistries {
 public:
  virtual ~ElementRegistries() = default;
  virtual DesktopOutcome<Rect> sap_element_rect(std::uint32_t handle) = 0;
  virtual DesktopOutcome<Rect> uia_element_rect(std::uint32_t handle) = 0;
};

// The rectangle of `handle`: a handle with its top bit set was issued by the SAP GUI registry, every
// other one by the UI Automation registry. The registry's failure comes back unchanged; the other
// registry is never asked.
DesktopOutcome<Rect> element_rect(ElementRegistries& registries, std::uint32_t handle);

}  // namespace tav::desktop::client
