/*
 * Turns clicks, drags, wheel turns, key chords and text into input events and hands them to an
 * `InputDevice`. Apart from `move_mouse_to`, which moves by events alone, the mouse functions set
 * the cursor first and then send button or wheel events. `press_keys` resolves a chord completely
 * before it sends anything, and passes a lone printable character on to `type_text`. Typed
 * characters go out as UTF-16 units rather than as keys, so they need no key on the current
 * layout. Whatever is pressed must also be released, which decides the order of steps and the
 * handling of errors in several places.
 */
#include "desktop/input/synthetic_input.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/text/split.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "desktop/keys/shell_chord.h"

namespace tav::desktop::input {
namespace {

using platform::InputDevice;
using platform::InputEvent;
using std::chrono::milliseconds;

constexpr milliseconds kStepPause{15};
constexpr milliseconds kTypingPause{5};
constexpr milliseconds kLongestClickPause{500};
constexpr int kDragSteps = 20;
constexpr std::int32_t kWheelStep = 120;

constexpr std::uint16_t kVkShift = 0x10;
constexpr std::uint16_t kVkControl = 0x11;
constexpr std::uint16_t kVkMenu = 0x12;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkF1 = 0x70;

InputEvent mouse_event(std::uint32_t flags, std::int32_t dx = 0, std::int32_t dy = 0, std::int32_t data = 0) {
  return InputEvent{.kind = InputEvent::Kind::Mouse, .dx = dx, .dy = dy, .mouse_data = data, .flags = flags};
}

InputEvent key_event(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  return InputEvent{.kind = InputEvent::Kind::Key, .flags = flags, .vk = vk, .scan = scan};
}

// Changes A to Z only. The bytes of other UTF-8 characters stay as they are, whatever the locale.
std::string ascii_lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::uint16_t> modifier_key(std::string_view part) {
  const std::string name = ascii_lowered(part);
  if (name == "alt") return kVkMenu;
  if (name == "ctrl" || name == "control" || name == "controlormeta") return kVkControl;
  if (name == "shift") return kVkShift;
  return std::nullopt;
}

// `extended` becomes the extended-key flag of the event. It tells keys such as the arrows and Home
// from those of the numeric keypad, which share their virtual key codes.
struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
  bool extended;
};

// The names must be in lower case, because `press_keys` compares them with the lowered key part.
constexpr std::array kNamedKeys{
    NamedKey{"enter", 0x0D, false},      NamedKey{"return", 0x0D, false},
    NamedKey{"tab", 0x09, false},        NamedKey{"esc", 0x1B, false},
    NamedKey{"escape", 0x1B, false},     NamedKey{"space", 0x20, false},
    NamedKey{"backspace", 0x08, false},  NamedKey{"pause", 0x13, false},
    NamedKey{"capslock", 0x14, false},   NamedKey{"scrolllock", 0x91, false},
    NamedKey{"numlock", 0x90, true},     NamedKey{"del", 0x2E, true},
    NamedKey{"delete", 0x2E, true},      NamedKey{"insert", 0x2D, true},
    NamedKey{"home", 0x24, true},        NamedKey{"end", 0x23, true},
    NamedKey{"pageup", 0x21, true},      NamedKey{"pagedown", 0x22, true},
    NamedKey{"up", 0x26, true},          NamedKey{"arrowup", 0x26, true},
    NamedKey{"down", 0x28, true},        NamedKey{"arrowdown", 0x28, true},
    NamedKey{"left", 0x25, true},        NamedKey{"arrowleft", 0x25, true},
    NamedKey{"right", 0x27, true},       NamedKey{"arrowright", 0x27, true},
    NamedKey{"contextmenu", 0x5D, true}, NamedKey{"printscreen", 0x2C, true},
};

// "f1" … "f24": "f" and an unsigned decimal number (digits, one optional leading plus sign).
std::optional<std::uint16_t> function_key(std::string_view lowered) {
  // A lone "f" is no function key and is left to be looked up as a character.
  if (lowered.size() < 2 || lowered[0] != 'f') return std::nullopt;
  std::string_view digits = lowered.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // "f0", "f25" and a number too large for `unsigned` all end here as no function key.
  if (error != std::errc() || end != digits.data() + digits.size() || number < 1 || number > 24)
    return std::nullopt;
  // "f5" gives 0x70 + 5 - 1 = 0x74.
  return static_cast<std::uint16_t>(kVkF1 + number - 1);
}

std::u16string utf16_units(std::string_view text) {
  std::u16string units;
  // Enough for the whole text, since a character never takes more UTF-16 units than UTF-8 bytes.
  units.reserve(text.size());
  for (const char32_t c : text::decode_utf8(text)) {
    if (c >= 0x10000) {
      // Characters above 0xFFFF become a surrogate pair. U+1F600 has the offset 0xF600, which
      // gives 0xD83D from the upper bits and 0xDE00 from the lower ten.
      const char32_t offset = c - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

// The span points into the temporary list of the caller and holds only for the length of this
// call.
Result<void> send(InputDevice& device, std::initializer_list<InputEvent> events) {
  return device.send_input(std::span<const InputEvent>(events.begin(), events.size()));
}

std::int32_t wheel_amount(double pixels) {
  constexpr double kLimit = 12000;
  // Tested first because NaN would pass through the clamp, and its conversion to an integer is
  // undefined. Infinite values need no test: the clamp brings them to the limit.
  if (std::isnan(pixels)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::round(pixels * 1.2), -kLimit, kLimit));
}

}  // namespace

protocol::WheelTurn scroll_wheel_amounts(double x, double y) {
  // The vertical sign is turned round, since a positive wheel amount scrolls up while a positive
  // `y` means down: `y` = 100 gives -120.
  return protocol::WheelTurn{.horizontal = wheel_amount(x), .vertical = -wheel_amount(y)};
}

std::vector<Point> drag_points(Point from, Point to) {
  std::vector<Point> points;
  // Starts at step 1 because the cursor already stands at `from`, and the last step lands exactly
  // on `to`. From x 0 to 50, step 1 gives 50 / 20 = 2, step 3 gives 7 and step 20 gives 50.
  for (std::int32_t step = 1; step <= kDragSteps; ++step) {
    // 32-bit arithmetic with truncation toward zero, as the system's own integer division.
    points.push_back(
        Point{from.x + step * (to.x - from.x) / kDragSteps, from.y + step * (to.y - from.y) / kDragSteps});
  }
  return points;
}

// Splits an amount into steps of at most 120 either way: 300 gives 120, 120 and 60, -150 gives
// -120 and -30, and 0 gives no step.
std::vector<std::int32_t> wheel_steps(std::int32_t amount) {
  std::vector<std::int32_t> steps;
  while (amount != 0) {
    const std::int32_t step = std::clamp(amount, -kWheelStep, kWheelStep);
    steps.push_back(step);
    amount -= step;
  }
  return steps;
}

// Maps a screen point to the range 0 to 65535 that absolute mouse events use. The origin is
// subtracted because the virtual screen can start at negative coordinates: with x = -1920 and a
// width of 3840, point 0 becomes 1920 * 65535 / 3839 = 32776.
Point normalised_point(const Rect& screen, Point point) {
  // A width of 0 or 1 would otherwise give a divisor of -1 or 0.
  const std::int64_t x_divisor = screen.width - 1 < 2 ? 1 : screen.width - 1;
  const std::int64_t y_divisor = screen.height - 1 < 2 ? 1 : screen.height - 1;
  // Computed in 64 bits, as the product leaves the 32-bit range once the distance passes 32768
  // pixels.
  const std::int64_t nx = (static_cast<std::int64_t>(point.x) - screen.x) * 65535 / x_divisor;
  const std::int64_t ny = (static_cast<std::int64_t>(point.y) - screen.y) * 65535 / y_divisor;
  return {static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)};
}

std::vector<std::string> chord_parts(std::string_view key) {
  // The plus key itself must be caught before the split, which would make two empty parts of it.
  if (key == "+") return {"+"};
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = key.find('+', start);
    // Parts are trimmed, so "Ctrl + A" and "Ctrl+A" give the same two. At least one part is added
    // even for an empty key, which lets `press_keys` call `back()`.
    parts.emplace_back(
        text::trim_white_space(key.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return parts;
}

Result<void> click_at(InputDevice& device, const time::Clock& clock, Point point, std::uint32_t count,
                      protocol::MouseButton button) {
  TAV_TRY(device.set_cursor_pos(point));
  // A quarter of the double-click time, at most 125 ms, keeps repeated clicks close enough to
  // count as a double click: 400 ms gives a pause of 100, 900 ms gives 125.
  const milliseconds pause = std::min(device.double_click_time(), kLongestClickPause) / 4;
  std::uint32_t down = platform::kMouseLeftDown;
  std::uint32_t up = platform::kMouseLeftUp;
  if (button == protocol::MouseButton::Right) {
    down = platform::kMouseRightDown;
    up = platform::kMouseRightUp;
  } else if (button == protocol::MouseButton::Middle) {
    down = platform::kMouseMiddleDown;
    up = platform::kMouseMiddleUp;
  }
  // A count of 0 still clicks once.
  const std::uint32_t clicks = std::max<std::uint32_t>(count, 1);
  for (std::uint32_t click = 0; click < clicks; ++click) {
    if (click > 0) time::sleep_thread_for(clock, pause);
    TAV_TRY(send(device, {mouse_event(down), mouse_event(up)}));
  }
  return ok();
}

Result<void> modifier_click(InputDevice& device, std::string_view modifier, Point point) {
  std::uint16_t vk = 0;
  // The names are matched exactly, case included, and an unknown one is refused before any input
  // is sent.
  if (modifier == "Shift") {
    vk = kVkShift;
  } else if (modifier == "Control") {
    vk = kVkControl;
  } else {
    return Error("unknown modifier " + std::string(modifier));
  }
  const std::uint16_t scan = device.scan_code(vk, 0);
  // The cursor is set before the key goes down, so that a failure here can return at once with
  // nothing pressed.
  TAV_TRY(device.set_cursor_pos(point));
  TAV_TRY(send(device, {key_event(vk, scan, 0)}));
  Result<void> clicked =
      send(device, {mouse_event(platform::kMouseLeftDown), mouse_event(platform::kMouseLeftUp)});
  // The modifier is let go whatever became of the click, so that it never stays pressed.
  Result<void> released = send(device, {key_event(vk, scan, platform::kKeyUp)});
  // When both fail, the error of the click is the one reported.
  if (!clicked) return clicked;
  return released;
}

Result<void> drag_mouse(InputDevice& device, const time::Clock& clock, Point from, Point to) {
  TAV_TRY(device.set_cursor_pos(from));
  TAV_TRY(send(device, {mouse_event(platform::kMouseLeftDown)}));
  // From here to the release no error may return early, or the button would stay down. So the
  // result of the moves is kept in a variable instead of going through `TAV_TRY`.
  Result<void> moved = ok();
  for (const Point point : drag_points(from, to)) {
    moved = device.set_cursor_pos(point);
    if (!moved) break;
    time::sleep_thread_for(clock, kStepPause);
  }
  // The button is let go in any case; a failed move is the answer over the release's.
  Result<void> released = send(device, {mouse_event(platform::kMouseLeftUp)});
  if (!moved) return moved;
  return released;
}

Result<void> wheel_at(InputDevice& device, const time::Clock& clock, Point point, protocol::WheelTurn turn) {
  TAV_TRY(device.set_cursor_pos(point));
  // The vertical turn is completed before the horizontal one starts, and an amount of 0 sends
  // nothing. A failed step ends the whole turn, though the steps before it have already been sent.
  for (const std::int32_t step : wheel_steps(turn.vertical)) {
    TAV_TRY(send(device, {mouse_event(platform::kMouseWheel, 0, 0, step)}));
    time::sleep_thread_for(clock, kStepPause);
  }
  for (const std::int32_t step : wheel_steps(turn.horizontal)) {
    TAV_TRY(send(device, {mouse_event(platform::kMouseHorizontalWheel, 0, 0, step)}));
    time::sleep_thread_for(clock, kStepPause);
  }
  return ok();
}

Result<void> move_mouse_to(InputDevice& device, const time::Clock& clock, Point point) {
  const Rect screen = device.virtual_screen();
  // The virtual-desk flag makes the coordinates span all monitors, which must agree with the
  // rectangle that `normalised_point` is given.
  constexpr std::uint32_t kFlags =
      platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute;
  // Goes to the pixel up and left of the target first, so that the second event is a real movement
  // even if the cursor already rests on the target.
  const Point beside = normalised_point(screen, Point{point.x - 1, point.y - 1});
  TAV_TRY(send(device, {mouse_event(kFlags, beside.x, beside.y)}));
  time::sleep_thread_for(clock, kStepPause);
  const Point at = normalised_point(screen, point);
  return send(device, {mouse_event(kFlags, at.x, at.y)});
}

Result<void> press_keys(InputDevice& device, const time::Clock& clock, std::string_view key) {
  if (auto refusal = keys::shell_chord_message(key)) return Error(std::move(*refusal));
  const std::vector<std::string> parts = chord_parts(key);
  std::vector<std::uint16_t> modifiers;
  // All parts but the last must be modifiers. An unknown one fails here, before any key is
  // pressed.
  for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
    const auto vk = modifier_key(parts[index]);
    if (!vk) return Error("unknown modifier " + parts[index] + " in " + std::string(key));
    modifiers.push_back(*vk);
  }
  const std::string& key_part = parts.back();
  const std::u32string characters = text::decode_utf8(key_part);
  // A single printable character without modifiers is typed as text, so it needs no key of its own
  // on the layout. The ranges leave out the control characters 0 to 31 and 127 to 159; "+" alone
  // also goes this way.
  if (modifiers.empty() && characters.size() == 1 && characters[0] >= 32 &&
      (characters[0] < 127 || characters[0] > 159)) {
    return type_text(device, clock, key_part);
  }
  const platform::KeyboardLayout layout = device.foreground_layout();
  const std::string lowered = ascii_lowered(key_part);
  // Function keys are tried first, then the named keys, and the keyboard layout only for a single
  // character that is neither.
  std::optional<std::uint16_t> vk = function_key(lowered);
  bool extended = false;
  if (!vk) {
    const auto named = std::find_if(kNamedKeys.begin(), kNamedKeys.end(),
                                    [&](const NamedKey& entry) { return entry.name == lowered; });
    if (named != kNamedKeys.end()) {
      vk = named->vk;
      extended = named->extended;
    }
  }
  // The layout is asked about one UTF-16 unit, so a character that needs two cannot be looked up.
  if (!vk && characters.size() == 1 && characters[0] < 0x10000) {
    const std::int16_t answer = device.key_for_unit(static_cast<char16_t>(characters[0]), layout);
    if (answer != -1) {
      // The low byte is the key and bit 0x100 asks for Shift. An answer of 0x131 gives key 0x31
      // with Shift, which is added only if the chord does not name it already.
      vk = static_cast<std::uint16_t>(static_cast<std::uint16_t>(answer) & 0xFF);
      // The layout's Shift is wanted; its Control and Alt bits (AltGr) are left to the chord.
      if ((static_cast<std::uint16_t>(answer) & 0x100) != 0 &&
          std::find(modifiers.begin(), modifiers.end(), kVkShift) == modifiers.end()) {
        modifiers.push_back(kVkShift);
      }
    }
  }
  if (!vk) return Error("unknown key " + key_part);

  struct Pressed {
    std::uint16_t vk;
    std::uint32_t flags;
  };
  std::vector<Pressed> pressed;
  for (const std::uint16_t modifier : modifiers) pressed.push_back({modifier, 0});
  pressed.push_back({*vk, extended ? platform::kKeyExtended : 0});
  std::vector<InputEvent> events;
  events.reserve(pressed.size() * 2);
  for (const Pressed& down : pressed)
    events.push_back(key_event(down.vk, device.scan_code(down.vk, layout), down.flags));
  // Keys go up in the reverse order, so the modifiers still hold while the main key is released:
  // Ctrl, Shift, A down, then A, Shift, Ctrl up. All of it goes to the device in one call.
  for (auto up = pressed.rbegin(); up != pressed.rend(); ++up) {
    events.push_back(key_event(up->vk, device.scan_code(up->vk, layout), up->flags | platform::kKeyUp));
  }
  return device.send_input(events);
}

std::vector<std::vector<InputEvent>> typing_batches(InputDevice& device, std::string_view text) {
  std::vector<InputEvent> events;
  const std::u16string units = utf16_units(text);
  events.reserve(units.size() * 2);
  std::optional<std::uint16_t> enter_scan;
  for (const char16_t unit : units) {
    // Carriage returns are dropped, so that "\r\n" presses Enter once and not twice.
    if (unit == u'\r') continue;
    if (unit == u'\n') {
      // The scan code is asked for at the first line feed only and then reused.
      if (!enter_scan) enter_scan = device.scan_code(kVkReturn, 0);
      events.push_back(key_event(kVkReturn, *enter_scan, 0));
      events.push_back(key_event(kVkReturn, *enter_scan, platform::kKeyUp));
      continue;
    }
    // A Unicode event carries the character unit in the scan field and no virtual key. A surrogate
    // pair goes out as two units, each with its own down and up.
    events.push_back(key_event(0, unit, platform::kKeyUnicode));
    events.push_back(key_event(0, unit, platform::kKeyUnicode | platform::kKeyUp));
  }
  std::vector<std::vector<InputEvent>> batches;
  // Cuts the events into runs of at most `kTypingBatch` without changing their order; the last run
  // may be shorter. Empty text gives no batch, so `type_text` then succeeds without sending
  // anything.
  for (std::size_t start = 0; start < events.size(); start += kTypingBatch) {
    const auto end = std::min(events.size(), start + kTypingBatch);
    batches.emplace_back(events.begin() + static_cast<std::ptrdiff_t>(start),
                         events.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

Result<void> type_text(InputDevice& device, const time::Clock& clock, std::string_view text) {
  for (const auto& batch : typing_batches(device, text)) {
    // A failed batch ends the typing, but the text of the batches before it has already been sent.
    TAV_TRY(device.send_input(batch));
    time::sleep_thread_for(clock, kTypingPause);
  }
  return ok();
}

}  // namespace tav::desktop::input
