// The keys of a US keyboard as DevTools key events need them, and the key chords tests write.
//
//   key_table("PageDown")   -> PageDown, code "PageDown", virtual-key code 34
//   printable_key('"')      -> code "Quote", virtual-key code 222, with Shift
//   parse_key_chord("ctrl+shift+a") -> key "A", code "KeyA", 65, modifiers Control|Shift, no text
//
// Only the US layout is modelled: a character it cannot type has no key (the caller inserts it as
// text instead).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav::runner::input {

// Modifier bits as the DevTools Input domain numbers them.
inline constexpr std::uint32_t kModifierAlt = 1;
inline constexpr std::uint32_t kModifierControl = 2;
inline constexpr std::uint32_t kModifierMeta = 4;
inline constexpr std::uint32_t kModifierShift = 8;

struct KeyDefinition {
  std::string key;   // the DOM key value
  std::string code;  // the DOM code value; may be empty
  std::optional<std::string> text;
  std::uint32_t windows_virtual_key_code = 0;
  std::uint32_t modifiers = 0;

  friend bool operator==(const KeyDefinition&, const KeyDefinition&) = default;
};

// A named key ("Enter", "pagedown", "F5", "cmd"; ASCII case does not matter), without modifiers.
std::optional<KeyDefinition> key_table(std::string_view name);

struct PrintableKey {
  std::string_view code;
  std::uint32_t windows_virtual_key_code = 0;
  bool needs_shift = false;

  friend bool operator==(const PrintableKey&, const PrintableKey&) = default;
};

// The key that types `c` on a US layout; none for space, controls, DEL and non-ASCII characters.
std::optional<PrintableKey> printable_key(char32_t c);

// What `c` becomes with Shift held ('a' -> 'A', '1' -> '!'); other characters unchanged.
char32_t shifted_character(char32_t c);

// The modifier keys in the order they are pressed.
struct ModifierKey {
  std::string_view key;
  std::string_view code;
  std::uint32_t bit;
  std::uint32_t windows_virtual_key_code;
};
inline constexpr ModifierKey kModifierKeys[] = {
    {"Control", "ControlLeft", kModifierControl, 17},
    {"Alt", "AltLeft", kModifierAlt, 18},
    {"Meta", "MetaLeft", kModifierMeta, 91},
    {"Shift", "ShiftLeft", kModifierShift, 16},
};

// A chord such as "Enter", "ctrl+a", "Shift+Tab" or a lone "+": the key with the chord's modifier
// bits; none when the chord cannot be read.
std::optional<KeyDefinition> parse_key_chord(std::string_view chord);

}  // namespace tav::runner::input
