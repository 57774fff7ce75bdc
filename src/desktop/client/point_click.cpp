#include "desktop/client/point_click.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"

namespace tav::desktop::client {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

protocol::Failure error_failure(std::string message) {
  return protocol::Failure{protocol::FailureKind::Error, std::move(message)};
}

// One attempt: pick the window, check the point, focus, click.
DesktopOutcome<void> attempt_click(PointClickDesktop& desktop, double x, double y, std::uint32_t count,
                                   protocol::MouseButton button) {
  auto window = desktop.app_target_window();
  if (!window) return window.error();
  // Remembered before the point is checked: the app's window was chosen either way.
  desktop.remember_focused_window(window.value().handle);
  auto point = window_point(window.value(), x, y);
  if (!point) return point.error();
  if (auto focused = desktop.focus_app_window(window.value().handle); !focused) return focused.error();
  return desktop.click_at(point.value(), count, button);
}

}  // namespace

DesktopOutcome<protocol::MouseButton> parse_mouse_button(const std::optional<std::string>& name) {
  if (!name) return protocol::MouseButton::Left;
  const std::string_view trimmed = text::trim_white_space(*name);
  if (trimmed.empty() || equals_ignoring_ascii_case(trimmed, "left")) return protocol::MouseButton::Left;
  if (equals_ignoring_ascii_case(trimmed, "right")) return protocol::MouseButton::Right;
  if (equals_ignoring_ascii_case(trimmed, "middle")) return protocol::MouseButton::Middle;
  return error_failure(fmt::format(R"(unknown mouse button {}; expected "left", "right", or "middle")",
                                   text::quoted(trimmed)));
}

DesktopOutcome<Point> window_point(const WindowInfo& window, double x, double y) {
  const Rect& rect = window.rect;
  // Written so that NaN fails every comparison and lands outside.
  const bool inside =
      std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 && x < rect.width && y < rect.height;
  if (!inside) {
    return error_failure(fmt::format("({}, {}) is outside the window ({}\u00d7{})", text::float_display(x),
                                     text::float_display(y), rect.width, rect.height));
  }
  // Inside a window of 32-bit size, the truncated offsets fit; the sums saturate at the screen's edge.
  const auto add = [](std::int32_t edge, double offset) {
    const std::int64_t sum = std::int64_t{edge} + static_cast<std::int64_t>(std::trunc(offset));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return Point{add(rect.x, x), add(rect.y, y)};
}

DesktopOutcome<void> click_window_point(PointClickDesktop& desktop, double x, double y, std::uint32_t count,
                                        const std::optional<std::string>& button) {
  auto parsed = parse_mouse_button(button);
  if (!parsed) return parsed.error();
  for (int attempt = 1;; ++attempt) {
    auto clicked = attempt_click(desktop, x, y, count, parsed.value());
    if (clicked || attempt == kPointClickAttempts) return clicked;
    // Only a dismissed window makes another attempt worth it.
    if (!desktop.apply_dismiss_rules()) return clicked;
  }
}

DesktopOutcome<Rect> element_rect(ElementRegistries& registries, std::uint32_t handle) {
  if (static_cast<std::int32_t>(handle) < 0) return registries.sap_element_rect(handle);
  return registries.uia_element_rect(handle);
}

}  // namespace tav::desktop::client
