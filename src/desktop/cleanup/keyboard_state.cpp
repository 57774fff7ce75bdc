#include "desktop/cleanup/keyboard_state.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text/unicode.h"

namespace tav::desktop::cleanup {
namespace {

using platform::KeyboardLayout;

struct LockKey {
  unsigned bit;
  std::uint16_t vk;
  std::string_view name;
};

constexpr std::array kLockKeys{
    LockKey{1, 0x14, "Caps Lock"},
    LockKey{2, 0x90, "Num Lock"},
    LockKey{4, 0x91, "Scroll Lock"},
};

constexpr auto kLayoutWait = std::chrono::milliseconds(500);
constexpr auto kLayoutPoll = std::chrono::milliseconds(25);

std::uint16_t language_of(KeyboardLayout layout) { return static_cast<std::uint16_t>(layout & 0xFFFF); }

// An unsigned 64-bit number in `base`, with one optional leading "+"; none for anything else.
std::optional<std::uint64_t> unsigned_number(std::string_view text, int base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Waits until the layout of a new thread is `wanted` or the deadline passes, the layout checked
// first and the time second.
void wait_for_layout(platform::CleanupDesktop& desktop, const time::Clock& clock, KeyboardLayout wanted,
                     time::MonotonicInstant deadline) {
  while (desktop.thread_default_layout() != wanted && clock.monotonic_now() < deadline)
    time::sleep_thread_for(clock, kLayoutPoll);
}

}  // namespace

std::string layout_name(KeyboardLayout layout) {
  const auto low = static_cast<std::uint32_t>(layout & 0xFFFFFFFF);
  if ((low >> 16) == (low & 0xFFFF)) return fmt::format("{:08X}", low & 0xFFFF);
  return fmt::format("{:08X}", low);
}

unsigned lock_key_bits(std::string_view setting) {
  const auto number = unsigned_number(text::trim_white_space(setting), 10);
  return number ? static_cast<unsigned>(*number & 7) : 0;
}

std::optional<std::uint16_t> preload_language(std::string_view value) {
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  value = text::trim_white_space(value);
  // from_chars takes no sign of its own; a "-" is refused with the other characters.
  if (value.find('-') != std::string_view::npos) return std::nullopt;
  const auto number = unsigned_number(value, 16);
  if (!number) return std::nullopt;
  return static_cast<std::uint16_t>(*number & 0xFFFF);
}

std::vector<std::string> restore_lock_keys(platform::CleanupDesktop& desktop, platform::InputDevice& input) {
  const auto setting = desktop.initial_keyboard_indicators();
  const unsigned bits = setting ? lock_key_bits(*setting) : 0;
  std::vector<std::string> toggled;
  for (const LockKey& key : kLockKeys) {
    const bool wanted = (bits & key.bit) != 0;
    if (input.is_toggled(key.vk) == wanted) continue;
    const std::uint32_t extended = key.vk == 0x90 ? platform::kKeyExtended : 0;
    const platform::InputEvent press[] = {
        {.kind = platform::InputEvent::Kind::Key, .flags = extended, .vk = key.vk},
        {.kind = platform::InputEvent::Kind::Key, .flags = extended | platform::kKeyUp, .vk = key.vk},
    };
    (void)input.send_input(press);
    toggled.push_back(std::string(key.name) + (wanted ? " on" : " off"));
  }
  return toggled;
}

LayoutsRestored restore_keyboard_layouts(platform::CleanupDesktop& desktop, const time::Clock& clock) {
  LayoutsRestored result;
  const KeyboardLayout default_layout = desktop.default_input_layout();
  if (default_layout == 0) return result;
  std::vector<std::uint16_t> languages;
  for (const std::string& value : desktop.preload_values()) {
    if (const auto language = preload_language(value)) languages.push_back(*language);
  }
  languages.push_back(language_of(default_layout));
  const auto is_accounts = [&](KeyboardLayout layout) {
    return std::find(languages.begin(), languages.end(), language_of(layout)) != languages.end();
  };

  const KeyboardLayout initial = desktop.thread_default_layout();
  for (const KeyboardLayout layout : desktop.loaded_layouts()) {
    if (is_accounts(layout)) continue;
    if (desktop.unload_layout(layout)) result.unloaded.push_back(layout_name(layout));
  }
  const auto deadline = clock.monotonic_now() + kLayoutWait;
  if (desktop.thread_default_layout() != default_layout && !result.unloaded.empty())
    wait_for_layout(desktop, clock, default_layout, deadline);
  if (desktop.thread_default_layout() != default_layout) {
    (void)desktop.activate_layout_for_session(default_layout);
    desktop.activate_keyboard_layout(default_layout);
    if (const auto foreground = desktop.foreground_window())
      (void)desktop.switch_window_layout(*foreground, default_layout);
    wait_for_layout(desktop, clock, default_layout, deadline);
  }
  const KeyboardLayout current = desktop.thread_default_layout();
  if (current == default_layout) {
    if (default_layout != initial) result.layout = layout_name(default_layout);
  } else if (is_accounts(current)) {
    result.kept.push_back("the keyboard layout stays " + layout_name(current) +
                          ", one of the account's own (the next app starts with " +
                          layout_name(default_layout) + ")");
  } else {
    result.left.push_back("the keyboard layout stays " + layout_name(current));
  }
  return result;
}

std::optional<std::string> align_app_layout(platform::CleanupDesktop& desktop, bool cleanup_ran,
                                            platform::WindowId window,
                                            const std::function<void(const std::string&)>& error_line) {
  if (!cleanup_ran) return std::nullopt;
  const KeyboardLayout default_layout = desktop.default_input_layout();
  if (default_layout == 0) return std::nullopt;
  const KeyboardLayout window_layout = desktop.window_layout(window);
  if (window_layout == 0 || window_layout == default_layout) return std::nullopt;
  if (desktop.switch_window_layout(window, default_layout)) {
    error_line("cleanup: the app's keyboard layout " + layout_name(window_layout) + " switched to " +
               layout_name(default_layout));
  } else {
    error_line("cleanup: the app keeps the keyboard layout " + layout_name(window_layout) +
               " (the default is " + layout_name(default_layout) + ")");
  }
  return layout_name(window_layout);
}

}  // namespace tav::desktop::cleanup
