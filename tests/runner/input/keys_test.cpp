/*
 * Checks by tables how key names, printable characters and chord strings turn into key
 * definitions, and how a definition turns into the JSON parameters of a key event. Name lookup and
 * the character functions are tested alone first, then chord parsing, whose results show both
 * kinds of key, and last a parsed chord is fed into the event parameters. Expected definitions are
 * compared whole, so a wrong text or modifier fails like a wrong key. The tests share no state.
 */
#include "runner/input/keys.h"

#include <gtest/gtest.h>

#include "base/json/value.h"
#include "runner/input/keyboard.h"

namespace tav::runner::input {
namespace {

// A `text` of nullopt says that the key types nothing, which is not the same as an empty string.
KeyDefinition key(std::string k, std::string code, std::optional<std::string> text, std::uint32_t vk,
                  std::uint32_t modifiers = 0) {
  return KeyDefinition{.key = std::move(k),
                       .code = std::move(code),
                       .text = std::move(text),
                       .windows_virtual_key_code = vk,
                       .modifiers = modifiers};
}

TEST(KeyTable, NamesAndFunctionKeys) {
  // A nullopt row is a name that must be refused. Function keys take the number 111 + n, so F12 is
  // 123 and F24 is 135; "f007" reads as 7, while a sign, 0 and 25 are refused.
  const std::pair<std::string_view, std::optional<KeyDefinition>> cases[] = {
      {"Return", key("Enter", "Enter", "\r", 13)},
      {"eNtEr", key("Enter", "Enter", "\r", 13)},
      {"space", key(" ", "Space", " ", 32)},
      {"spacebar", std::nullopt},
      {"F12", key("F12", "F12", std::nullopt, 123)},
      {"f24", key("F24", "F24", std::nullopt, 135)},
      {"f007", key("F7", "F7", std::nullopt, 118)},
      {"f25", std::nullopt},
      {"f0", std::nullopt},
      {"f+1", std::nullopt},
      {"f", std::nullopt},
      {"win", key("Meta", "MetaLeft", std::nullopt, 91)},
      {"command", key("Meta", "MetaLeft", std::nullopt, 91)},
      {"alt", key("Alt", "AltLeft", std::nullopt, 18)},
      {"control", key("Control", "ControlLeft", std::nullopt, 17)},
      {"PageDown", key("PageDown", "PageDown", std::nullopt, 34)},
      {"controlormeta", std::nullopt},
      {"plus", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(key_table(name), expected);
  }
}

TEST(KeyTable, PrintableCharactersAndShift) {
  // The flag tells whether the character needs Shift: '=' and '+' share Equal and 187 and differ
  // only there.
  EXPECT_EQ(printable_key(U'"'), (PrintableKey{"Quote", 222, true}));
  EXPECT_EQ(printable_key(U'\''), (PrintableKey{"Quote", 222, false}));
  EXPECT_EQ(printable_key(U'+'), (PrintableKey{"Equal", 187, true}));
  EXPECT_EQ(printable_key(U'='), (PrintableKey{"Equal", 187, false}));
  EXPECT_EQ(printable_key(U'z'), (PrintableKey{"KeyZ", 90, false}));
  EXPECT_EQ(printable_key(U'Z'), (PrintableKey{"KeyZ", 90, true}));
  for (char32_t none : {U' ', U'\t', U'\n', U'\x7f', U'é', U'€'}) EXPECT_FALSE(printable_key(none));
  EXPECT_EQ(shifted_character(U'1'), U'!');
  EXPECT_EQ(shifted_character(U'a'), U'A');
  EXPECT_EQ(shifted_character(U'`'), U'~');
  // A character that is already shifted, or has no partner here, comes back unchanged.
  for (char32_t same : {U'A', U'!', U'é'}) EXPECT_EQ(shifted_character(same), same);
}

TEST(KeyChord, Parsing) {
  // A plus is both separator and key: in "ctrl++" the last one is the key, while "ctrl+" has no
  // key and is refused. Control drops the text and Shift alone keeps it, changing the character:
  // "shift+1" types "!" with the code of 1. Blanks around a modifier are ignored, but not before
  // the key, since a blank is itself a key.
  const std::pair<std::string_view, std::optional<KeyDefinition>> cases[] = {
      {"+", key("+", "Equal", "+", 187)},
      {"ctrl++", key("+", "Equal", std::nullopt, 187, kModifierControl)},
      {"++", key("+", "Equal", "+", 187)},
      {"ctrl+", std::nullopt},
      {"", std::nullopt},
      {"shift+a", key("A", "KeyA", "A", 65, kModifierShift)},
      {"ctrl+a", key("a", "KeyA", std::nullopt, 65, kModifierControl)},
      {"shift+1", key("!", "Digit1", "!", 49, kModifierShift)},
      {"ctrl+shift+1", key("!", "Digit1", std::nullopt, 49, kModifierControl | kModifierShift)},
      {"Enter", key("Enter", "Enter", "\r", 13)},
      {"ctrl+Enter", key("Enter", "Enter", std::nullopt, 13, kModifierControl)},
      {"shift+enter", key("Enter", "Enter", "\r", 13, kModifierShift)},
      {" ", key(" ", "Space", " ", 32)},
      {"é", key("é", "", "é", 0)},
      {"Ctrl+Shift+Alt+Meta+x", key("X", "KeyX", std::nullopt, 88, 15)},
      {" ctrl +a", key("a", "KeyA", std::nullopt, 65, kModifierControl)},
      {"ctrl+ a", std::nullopt},
      {"fn+a", std::nullopt},
      {"ctrl++a+", std::nullopt},
      {"ctrl++a", std::nullopt},
      {"+a", key("a", "KeyA", "a", 65)},
      {"shift", key("Shift", "ShiftLeft", std::nullopt, 16)},
      {"shift+shift+a", key("A", "KeyA", "A", 65, kModifierShift)},
      {"controlormeta+c", key("c", "KeyC", std::nullopt, 67, kModifierControl)},
  };
  for (const auto& [chord, expected] : cases) {
    SCOPED_TRACE(std::string(chord));
    EXPECT_EQ(parse_key_chord(chord), expected);
  }
}

TEST(KeyChord, EventParameters) {
  const auto a = *parse_key_chord("shift+a");
  EXPECT_EQ(
      json::write_compact(key_event_params(KeyEventType::KeyDown, a, 8)),
      R"({"code":"KeyA","key":"A","modifiers":8,"text":"A","type":"keyDown","unmodifiedText":"A","windowsVirtualKeyCode":65})");
  // Text goes only with keyDown; the left modifier keys carry their location.
  EXPECT_EQ(json::write_compact(key_event_params(KeyEventType::KeyUp, a, 8)),
            R"({"code":"KeyA","key":"A","modifiers":8,"type":"keyUp","windowsVirtualKeyCode":65})");
  // This definition holds no modifiers of its own, so the 8 in the result comes from the argument.
  const auto shift = *key_table("shift");
  EXPECT_EQ(
      json::write_compact(key_event_params(KeyEventType::RawKeyDown, shift, 8)),
      R"({"code":"ShiftLeft","key":"Shift","location":1,"modifiers":8,"type":"rawKeyDown","windowsVirtualKeyCode":16})");
}

}  // namespace
}  // namespace tav::runner::input
