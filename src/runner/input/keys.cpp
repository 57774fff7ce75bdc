/*
 * Resolves key names, single characters and chords against constant tables of the US keyboard. A
 * chord is cut into modifier names and a key part; a key part of one character is shifted and
 * looked up as a printable key, while a longer one or a space goes to the named keys. Whether text
 * survives depends on the modifiers, and that decides in turn how the key is later sent. The
 * functions share no mutable state.
 */
#include "runner/input/keys.h"

#include <array>

#include "base/text/number.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner::input {
namespace {

// One spelling of a key. Aliases such as "esc" and "escape" are separate rows with the same key,
// code and virtual-key code.
struct NamedKey {
  std::string_view name;
  std::string_view key;
  std::string_view code;
  std::uint32_t windows_virtual_key_code;
  std::string_view text;  // empty: none
};

// Names must be written in lower case, because the lookup lowers its input and compares exactly.
// The modifier rows serve a modifier pressed as the key itself; names before a "+" are read by
// `modifier_bit`, so a new modifier alias belongs in both places.
constexpr NamedKey kNamedKeys[] = {
    {"enter", "Enter", "Enter", 13, "\r"},
    {"return", "Enter", "Enter", 13, "\r"},
    {"tab", "Tab", "Tab", 9, ""},
    {"space", " ", "Space", 32, " "},
    {"backspace", "Backspace", "Backspace", 8, ""},
    {"esc", "Escape", "Escape", 27, ""},
    {"escape", "Escape", "Escape", 27, ""},
    {"del", "Delete", "Delete", 46, ""},
    {"delete", "Delete", "Delete", 46, ""},
    {"insert", "Insert", "Insert", 45, ""},
    {"home", "Home", "Home", 36, ""},
    {"end", "End", "End", 35, ""},
    {"pageup", "PageUp", "PageUp", 33, ""},
    {"pagedown", "PageDown", "PageDown", 34, ""},
    {"up", "ArrowUp", "ArrowUp", 38, ""},
    {"arrowup", "ArrowUp", "ArrowUp", 38, ""},
    {"down", "ArrowDown", "ArrowDown", 40, ""},
    {"arrowdown", "ArrowDown", "ArrowDown", 40, ""},
    {"left", "ArrowLeft", "ArrowLeft", 37, ""},
    {"arrowleft", "ArrowLeft", "ArrowLeft", 37, ""},
    {"right", "ArrowRight", "ArrowRight", 39, ""},
    {"arrowright", "ArrowRight", "ArrowRight", 39, ""},
    {"pause", "Pause", "Pause", 19, ""},
    {"capslock", "CapsLock", "CapsLock", 20, ""},
    {"numlock", "NumLock", "NumLock", 144, ""},
    {"scrolllock", "ScrollLock", "ScrollLock", 145, ""},
    {"printscreen", "PrintScreen", "PrintScreen", 44, ""},
    {"contextmenu", "ContextMenu", "ContextMenu", 93, ""},
    {"shift", "Shift", "ShiftLeft", 16, ""},
    {"ctrl", "Control", "ControlLeft", 17, ""},
    {"control", "Control", "ControlLeft", 17, ""},
    {"alt", "Alt", "AltLeft", 18, ""},
    {"option", "Alt", "AltLeft", 18, ""},
    {"meta", "Meta", "MetaLeft", 91, ""},
    {"cmd", "Meta", "MetaLeft", 91, ""},
    {"command", "Meta", "MetaLeft", 91, ""},
    {"win", "Meta", "MetaLeft", 91, ""},
};

// One physical key with the two characters it types; both share the code and the virtual-key code.
struct PrintableRow {
  std::string_view code;
  char plain;
  char shifted;
  std::uint32_t windows_virtual_key_code;
};

// Letters are left out because they are computed. With the 52 letters these rows cover the
// printable ASCII characters except space, and no character occurs twice, so row order does not
// matter.
constexpr PrintableRow kPrintableRows[] = {
    {"Backquote", '`', '~', 192},  {"Digit1", '1', '!', 49},       {"Digit2", '2', '@', 50},
    {"Digit3", '3', '#', 51},      {"Digit4", '4', '$', 52},       {"Digit5", '5', '%', 53},
    {"Digit6", '6', '^', 54},      {"Digit7", '7', '&', 55},       {"Digit8", '8', '*', 56},
    {"Digit9", '9', '(', 57},      {"Digit0", '0', ')', 48},       {"Minus", '-', '_', 189},
    {"Equal", '=', '+', 187},      {"BracketLeft", '[', '{', 219}, {"BracketRight", ']', '}', 221},
    {"Backslash", '\\', '|', 220}, {"Semicolon", ';', ':', 186},   {"Quote", '\'', '"', 222},
    {"Comma", ',', '<', 188},      {"Period", '.', '>', 190},      {"Slash", '/', '?', 191},
};

// "KeyA" to "KeyZ", kept so that `PrintableKey::code` can point at it.
constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
};

// Changes ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Expects a lower-cased name. "controlormeta" means Control here, whatever the platform. An empty
// name gives none, which is what rejects a chord like "ctrl++a".
std::optional<std::uint32_t> modifier_bit(std::string_view name) {
  if (name == "alt" || name == "option") return kModifierAlt;
  if (name == "ctrl" || name == "control" || name == "controlormeta") return kModifierControl;
  if (name == "meta" || name == "cmd" || name == "command" || name == "win") return kModifierMeta;
  if (name == "shift") return kModifierShift;
  return std::nullopt;
}

// With one of these held a key counts as a command and types nothing. Shift is absent because it
// only changes which character is typed.
constexpr std::uint32_t kTextlessModifiers = kModifierAlt | kModifierControl | kModifierMeta;

}  // namespace

std::optional<KeyDefinition> key_table(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // Function keys are computed: "f5" gives key and code "F5" with virtual-key code 111 + 5 = 116.
  // A lone "f" is excluded by the size test, and "f0" or "f25" falls through to the table, where
  // nothing matches.
  if (lower.size() > 1 && lower.front() == 'f') {
    // Only digits: from_chars would also take a sign.
    if (auto number = text::parse_integer<std::uint32_t>(std::string_view(lower).substr(1), false)) {
      if (*number >= 1 && *number <= 24) {
        const std::string key = "F" + std::to_string(*number);
        return KeyDefinition{
            .key = key, .code = key, .text = std::nullopt, .windows_virtual_key_code = 111 + *number};
      }
    }
  }
  for (const NamedKey& named : kNamedKeys) {
    if (named.name != lower) continue;
    KeyDefinition key{.key = std::string(named.key),
                      .code = std::string(named.code),
                      .text = std::nullopt,
                      .windows_virtual_key_code = named.windows_virtual_key_code};
    // Empty table text becomes no text at all rather than an empty string, since `press_key`
    // chooses the event type by whether text is present.
    if (!named.text.empty()) key.text = std::string(named.text);
    return key;
  }
  return std::nullopt;
}

// The code in the result is a view into the constant tables, so it stays valid after the call. A
// letter's virtual-key code is that of its capital: 'a' and 'A' both give 65 and differ only in
// `needs_shift`.
std::optional<PrintableKey> printable_key(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return PrintableKey{kLetterCodes[c - 'a'], static_cast<std::uint32_t>(c - 'a' + 'A'), false};
  if (c >= 'A' && c <= 'Z') return PrintableKey{kLetterCodes[c - 'A'], static_cast<std::uint32_t>(c), true};
  for (const PrintableRow& row : kPrintableRows) {
    if (c == static_cast<char32_t>(row.plain))
      return PrintableKey{row.code, row.windows_virtual_key_code, false};
    if (c == static_cast<char32_t>(row.shifted))
      return PrintableKey{row.code, row.windows_virtual_key_code, true};
  }
  return std::nullopt;
}

// Characters that are already shifted stay as they are, so "shift+a" and "shift+A" both end up as
// "A".
char32_t shifted_character(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  for (const PrintableRow& row : kPrintableRows) {
    if (c == static_cast<char32_t>(row.plain)) return static_cast<char32_t>(row.shifted);
  }
  return c;
}

std::optional<KeyDefinition> parse_key_chord(std::string_view chord) {
  std::string_view modifier_part;
  std::string_view key_part;
  // A lone "+" has to be taken first; the split at the last plus would see a chord with no key.
  if (chord == "+") {
    key_part = chord;
  } else if (chord.size() >= 2 && chord.ends_with("++")) {
    // The final plus is the key and the one before it the separator: "ctrl++" is Control with "+",
    // which gives code "Equal" and 187.
    modifier_part = chord.substr(0, chord.size() - 2);
    key_part = "+";
  } else if (const std::size_t plus = chord.rfind('+'); plus != std::string_view::npos) {
    // A single trailing plus, as in "ctrl+", names no key.
    if (plus + 1 == chord.size()) return std::nullopt;
    modifier_part = chord.substr(0, plus);
    key_part = chord.substr(plus + 1);
  } else {
    key_part = chord;
  }

  std::uint32_t modifiers = 0;
  if (!modifier_part.empty()) {
    std::string_view rest = modifier_part;
    while (true) {
      const std::size_t plus = rest.find('+');
      // For the last name `plus` is npos and the slice runs to the end. White space around
      // modifier names is dropped; the key part is never trimmed, because a space can be the key.
      const std::string name = ascii_lower(text::trim_white_space(rest.substr(0, plus)));
      const auto bit = modifier_bit(name);
      if (!bit) return std::nullopt;
      // A repeated modifier sets the same bit again and changes nothing.
      modifiers |= *bit;
      if (plus == std::string_view::npos) break;
      rest.remove_prefix(plus + 1);
    }
  }
  const bool keeps_text = (modifiers & kTextlessModifiers) == 0;

  const std::u32string characters = text::decode_utf8(key_part);
  // The bytes are checked too, so malformed input that decodes to one character is not taken as a
  // key. Space is left to the named table, as `printable_key` has no entry for it.
  if (characters.size() == 1 && characters[0] != U' ' && text::is_valid_utf8(key_part)) {
    char32_t c = characters[0];
    // Shift is applied before the lookup so that key and text carry the typed character: "shift+1"
    // gives "!" with code "Digit1" and 49.
    if (modifiers & kModifierShift) c = shifted_character(c);
    std::string typed;
    text::append_utf8(typed, c);
    KeyDefinition key{.key = typed,
                      .code = {},
                      .text = std::nullopt,
                      .windows_virtual_key_code = 0,
                      .modifiers = modifiers};
    // A character outside the US layout keeps an empty code and virtual-key code 0 but still has
    // its key value. `needs_shift` is not turned into a modifier: "?" alone has modifiers 0.
    if (auto printable = printable_key(c)) {
      key.code = std::string(printable->code);
      key.windows_virtual_key_code = printable->windows_virtual_key_code;
    }
    if (keeps_text) key.text = typed;
    return key;
  }
  // Only an empty chord gets this far without a key part.
  if (key_part.empty()) return std::nullopt;
  auto key = key_table(key_part == " " ? std::string_view("space") : key_part);
  if (!key) return std::nullopt;
  // "ctrl+Enter" loses its "\r" and so goes down raw, while "shift+Enter" keeps it.
  if (!keeps_text) key->text.reset();
  key->modifiers = modifiers;
  return key;
}

}  // namespace tav::runner::input
