// Key chords that the Windows shell takes before the app under test sees them.
//
// The Start menu, task switching and the secure attention sequence belong to the shell: a desktop
// test that sends them would act on the workstation instead of its app. One rule decides which
// chords these are, so that the script check, the script's key presses, the desktop worker and the
// recorder all refuse the same ones with the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::desktop::keys {

// The refusal text when `chord` (keys joined by "+", such as "Ctrl+Alt+Del") goes to the Windows
// shell: the chord as written, quoted, then " goes to the Windows shell, not the app". None for a
// chord the app may receive.
//
// Parts are compared trimmed and ASCII-lower-cased; the last part is the key, the others the
// modifiers, and a chord that is only "+" is the plus key. Refused: a Windows-key name ("win",
// "os", "meta", "super") anywhere; "esc"/"escape" with a control modifier or "alt"; "tab" with
// "alt"; "del"/"delete" with both a control modifier and "alt". A control modifier is "control",
// "ctrl" or "controlormeta".
std::optional<std::string> shell_chord_message(std::string_view chord);

// Whether a modifier part equals `key` exactly; for "control" also "ctrl" and "controlormeta". The
// caller lower-cases the parts.
bool chord_has_key(const std::vector<std::string>& modifiers, std::string_view key);

}  // namespace tav::desktop::keys
