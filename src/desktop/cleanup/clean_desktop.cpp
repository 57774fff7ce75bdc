#include "desktop/cleanup/clean_desktop.h"

#include "desktop/cleanup/keyboard_state.h"

namespace tav::desktop::cleanup {
namespace {

using std::chrono::milliseconds;

constexpr auto kClipboardWait = std::chrono::seconds(1);
constexpr auto kClipboardPoll = milliseconds(50);
constexpr auto kAfterRelease = milliseconds(50);
constexpr std::uint16_t kVkUnassigned = 0xE8;

struct HeldKey {
  std::uint16_t vk;
  bool extended;
  std::string_view name;
  // Letting go of Alt or the Windows key alone opens a menu; a key between them prevents it.
  bool masked;
};

constexpr HeldKey kHeldKeys[] = {
    {0xA0, false, "Shift", false},
    {0xA1, false, "Shift", false},
    {0xA2, false, "Control", false},
    {0xA3, true, "Control", false},
    {0xA4, false, "Alt", true},
    {0xA5, true, "Alt", true},
    {0x5B, true, "the Windows key", true},
    {0x5C, true, "the Windows key", true},
};

struct HeldButton {
  std::uint16_t vk;
  std::uint32_t up_flag;
  std::int32_t data;
  std::string_view name;
};

constexpr HeldButton kHeldButtons[] = {
    {0x01, platform::kMouseLeftUp, 0, "the left mouse button"},
    {0x02, platform::kMouseRightUp, 0, "the right mouse button"},
    {0x04, platform::kMouseMiddleUp, 0, "the middle mouse button"},
    {0x05, platform::kMouseSideUp, 1, "the first side mouse button"},
    {0x06, platform::kMouseSideUp, 2, "the second side mouse button"},
};

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string text;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index > 0) text += separator;
    text += texts[index];
  }
  return text;
}

// Empties the clipboard, trying for up to a second while another program holds it open.
void empty_clipboard(platform::CleanupDesktop& desktop, const time::Clock& clock,
                     protocol::Cleaned& cleaned) {
  if (desktop.clipboard_formats() < 1) return;
  const auto deadline = clock.monotonic_now() + kClipboardWait;
  while (true) {
    const auto emptied = desktop.empty_clipboard();
    if (emptied) {
      cleaned.clipboard = true;
      return;
    }
    if (clock.monotonic_now() >= deadline) {
      cleaned.left.push_back("the clipboard stays as the run left it: another program holds it (" +
                             emptied.error().text() + ")");
      return;
    }
    time::sleep_thread_for(clock, kClipboardPoll);
  }
}

void release_held_input(CleanupServices& services, protocol::Cleaned& cleaned) {
  platform::InputDevice& input = services.input;
  std::vector<std::string> released;
  for (const HeldKey& key : kHeldKeys) {
    if (!input.is_down(key.vk)) continue;
    std::vector<platform::InputEvent> events;
    if (key.masked) {
      events.push_back({.kind = platform::InputEvent::Kind::Key, .vk = kVkUnassigned});
      events.push_back(
          {.kind = platform::InputEvent::Kind::Key, .flags = platform::kKeyUp, .vk = kVkUnassigned});
    }
    events.push_back({.kind = platform::InputEvent::Kind::Key,
                      .flags = platform::kKeyUp | (key.extended ? platform::kKeyExtended : 0),
                      .vk = key.vk});
    (void)input.send_input(events);
    released.emplace_back(key.name);
  }
  for (const HeldButton& button : kHeldButtons) {
    if (!input.is_down(button.vk)) continue;
    const platform::InputEvent up{
        .kind = platform::InputEvent::Kind::Mouse, .mouse_data = button.data, .flags = button.up_flag};
    (void)input.send_input(std::span<const platform::InputEvent>(&up, 1));
    released.emplace_back(button.name);
  }
  if (!released.empty()) time::sleep_thread_for(services.clock, kAfterRelease);
  std::vector<HeldInput> watched;
  for (const HeldKey& key : kHeldKeys) watched.push_back({key.vk, key.name});
  for (const HeldButton& button : kHeldButtons) watched.push_back({button.vk, button.name});
  std::vector<std::string> still_held;
  append_still_held(input, watched, still_held);
  still_held = without_adjacent_repeats(std::move(still_held));
  cleaned.left.insert(cleaned.left.end(), still_held.begin(), still_held.end());
  cleaned.released = without_adjacent_repeats(std::move(released));
}

}  // namespace

std::string cleanup_summary_line(const protocol::Cleaned& cleaned) {
  const auto lines = protocol::cleanup_report_lines(cleaned, true);
  std::string line = "cleanup in " + std::to_string(cleaned.ms) +
                     " ms: " + (lines.empty() ? "nothing to do" : joined(lines, "; "));
  if (!cleaned.left.empty()) line += "; left: " + joined(cleaned.left, "; ");
  return line;
}

protocol::Cleaned clean_desktop(CleanupServices& services, std::optional<std::int64_t> since_ms,
                                const std::vector<std::string>& spare, SessionUse use) {
  services.state.set_cleanup_ran();
  const auto started = services.clock.monotonic_now();
  protocol::Cleaned cleaned;
  cleaned.ended = services.state.take_ended_by_jobs();
  const CleanupScope scope = build_cleanup_scope(services, spare, services.state.take_started_app_names());
  std::optional<Baseline> baseline = services.state.take_baseline();

  LeftoverResult processes = end_leftover_processes(services, scope, baseline, since_ms);
  cleaned.ended.insert(cleaned.ended.end(), processes.done.begin(), processes.done.end());
  cleaned.left.insert(cleaned.left.end(), processes.left.begin(), processes.left.end());
  LeftoverResult windows = close_leftover_windows(services, scope, baseline);
  cleaned.closed = std::move(windows.done);
  cleaned.left.insert(cleaned.left.end(), windows.left.begin(), windows.left.end());

  empty_clipboard(services.desktop, services.clock, cleaned);
  if (services.desktop.clipboard_history_enabled() == true)
    cleaned.history = services.desktop.clear_clipboard_history();

  if (use == SessionUse::SecureDesktop) {
    cleaned.left.emplace_back(
        "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)");
  } else if (use == SessionUse::Usable) {
    release_held_input(services, cleaned);
    cleaned.toggled = restore_lock_keys(services.desktop, services.input);
    LayoutsRestored layouts = restore_keyboard_layouts(services.desktop, services.clock);
    cleaned.unloaded = std::move(layouts.unloaded);
    cleaned.layout = std::move(layouts.layout);
    cleaned.kept = std::move(layouts.kept);
    cleaned.left.insert(cleaned.left.end(), layouts.left.begin(), layouts.left.end());
    if (const auto area = services.desktop.work_area())
      (void)services.input.set_cursor_pos(
          Point{static_cast<std::int32_t>(area->right() - 2), static_cast<std::int32_t>(area->bottom() - 2)});
  }

  // A call that leaves something keeps the last clean state to compare with.
  services.state.store_baseline(cleaned.left.empty()
                                    ? std::optional<Baseline>(snapshot_baseline(services, scope))
                                    : std::move(baseline));
  cleaned.ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(services.clock.monotonic_now() - started).count());
  if (services.error_line) services.error_line(cleanup_summary_line(cleaned));
  return cleaned;
}

}  // namespace tav::desktop::cleanup
