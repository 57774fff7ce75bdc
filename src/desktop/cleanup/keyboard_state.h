// The lock keys and keyboard layouts a run may leave changed, put back to the account's own:
// Caps Lock, Num Lock and Scroll Lock as its start-up setting says, its preloaded layouts loaded
// and its default layout active. Also the alignment of a newly opened app to the default layout,
// once a cleanup has run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock.h"
#include "platform/cleanup_desktop.h"
#include "platform/input_device.h"

namespace tav::desktop::cleanup {

// The lock keys switched back, each "<key> on" or "<key> off" ("Caps Lock", "Num Lock",
// "Scroll Lock").
std::vector<std::string> restore_lock_keys(platform::CleanupDesktop& desktop, platform::InputDevice& input);

struct LayoutsRestored {
  std::vector<std::string> unloaded;
  std::optional<std::string> layout;
  std::vector<std::string> kept;
  std::vector<std::string> left;
};

// Unloads the layouts of languages the account does not use and makes its default layout current,
// waiting up to 500 ms for it.
LayoutsRestored restore_keyboard_layouts(platform::CleanupDesktop& desktop, const time::Clock& clock);

// Switches a newly opened app's window to the default layout once a cleanup has run; answers the
// name of the layout the window had when it differed.
std::optional<std::string> align_app_layout(platform::CleanupDesktop& desktop, bool cleanup_ran,
                                            platform::WindowId window,
                                            const std::function<void(const std::string&)>& error_line);

// A layout as 8 upper-case hexadecimal digits: the language alone (00000409) when both halves of
// the low 32 bits agree, else all 32 bits (F0020409).
std::string layout_name(platform::KeyboardLayout layout);

// The lock-key bits of the stored "InitialKeyboardIndicators" text (an unsigned decimal number,
// optionally with "+"); 0 for anything else.
unsigned lock_key_bits(std::string_view setting);

// The language of a stored preloaded layout (hexadecimal, optionally with "+"); none for anything
// else.
std::optional<std::uint16_t> preload_language(std::string_view value);

}  // namespace tav::desktop::cleanup
