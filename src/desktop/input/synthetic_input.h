// Clicks, drags, wheel turns, hovering, key chords and typing, planned as input events and sent
// through the platform's input device. The caller brings the target window to the front first;
// nothing here touches the focus. Coordinates are physical pixels of the virtual screen.
//
// Every call blocks until all its events are sent, pausing between steps as a person's hand would
// (a quarter of the double-click time between clicks, 15 ms between drag, wheel and hover steps,
// 5 ms after each batch of typed keys). The pauses are blocking sleeps on the clock given, so that
// a test's manual clock sees them. Every failure is an error of the worker's "error" kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "base/time/clock.h"
#include "desktop/protocol/elements.h"
#include "platform/input_device.h"

namespace tav::desktop::input {

// Clicks `count` times at a screen point (0 clicks once), pausing min(double-click time, 500 ms)/4
// between clicks.
Result<void> click_at(platform::InputDevice& device, const time::Clock& clock, Point point,
                      std::uint32_t count, protocol::MouseButton button);

// One left click with "Shift" or "Control" (exactly these) held; the key is let go in any case.
Result<void> modifier_click(platform::InputDevice& device, std::string_view modifier, Point point);

// A left-button drag in 20 steps; the button is let go in any case.
Result<void> drag_mouse(platform::InputDevice& device, const time::Clock& clock, Point from, Point to);

// Turns the wheel over a point in steps of at most 120, vertical first.
Result<void> wheel_at(platform::InputDevice& device, const time::Clock& clock, Point point,
                      protocol::WheelTurn turn);

// Moves the pointer to a point with real move events, through the point one pixel up and left of
// it, so that the target sees a movement even when the pointer stood there already.
Result<void> move_mouse_to(platform::InputDevice& device, const time::Clock& clock, Point point);

// Presses a key chord such as "ctrl+shift+f5" in one batch; chords the Windows shell keeps are
// refused with the shell-chord text, and a single printable character is typed as text.
Result<void> press_keys(platform::InputDevice& device, const time::Clock& clock, std::string_view key);

// Types `text` (UTF-8) as Unicode key strokes in batches of at most 64 events: carriage returns
// are dropped, a line feed is the Enter key.
Result<void> type_text(platform::InputDevice& device, const time::Clock& clock, std::string_view text);

// The wheel amounts of a scroll by pixel amounts (`x` to the right, `y` down): each × 1.2 rounded
// half away from zero, limited to ±12000 (not-a-number gives 0); the vertical one negated, since a
// positive wheel amount turns away from the user.
protocol::WheelTurn scroll_wheel_amounts(double x, double y);

// The parts of the plans, for their tests.

// The pointer positions of a drag's 20 steps (truncating division, ending on the target).
std::vector<Point> drag_points(Point from, Point to);
// The wheel steps of `amount`: each clamped to −120…120, in order.
std::vector<std::int32_t> wheel_steps(std::int32_t amount);
// A screen point as the absolute position of a mouse event over the virtual screen (0 … 65535 on
// each axis).
Point normalised_point(const Rect& screen, Point point);
// The batches that type `text`, each of at most 64 events.
std::vector<std::vector<platform::InputEvent>> typing_batches(platform::InputDevice& device,
                                                              std::string_view text);
// A chord's parts: "+" alone is the plus key; otherwise the text split at every "+", each trimmed.
std::vector<std::string> chord_parts(std::string_view key);

// How many events one typing batch holds at most.
inline constexpr std::size_t kTypingBatch = 64;

}  // namespace tav::desktop::input
