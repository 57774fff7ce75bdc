/*
 * Checks which key chords are held back because the Windows shell takes them, and which ones the
 * app may have. shell_chord_message answers with a refusal text for the first group and with
 * nullopt for the second. chord_has_key, the lookup of one key name among a chord's modifiers, is
 * tested apart from it with names already split.
 */
#include "desktop/keys/shell_chord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tav::desktop::keys {
namespace {

TEST(ShellChord, RefusesTheChordsTheShellKeeps) {
  const char* const refused[] = {
      "Win+R",
      "Meta+E",
      "Super",
      "OS",
      "R+Win",  // the Windows key, as modifier or key
      "Ctrl+Esc",
      "Control+Escape",
      "Alt+Esc",  // Start menu, window cycling
      "Alt+Tab",  // task switching
      "Ctrl+Alt+Del",
      "ControlOrMeta+Alt+Delete",  // secure attention sequence
      "Ctrl + ALT + del",
      " win ",  // case and blanks do not matter
  };
  for (const char* chord : refused) {
    SCOPED_TRACE(chord);
    EXPECT_NE(shell_chord_message(chord), std::nullopt);
  }
}

// Near misses of the refused chords. Esc, Tab and Del pass without the modifiers that make them
// shell chords, "Windows" and "Escapes" are not names the check knows, and "+", which is also the
// separator, passes as a key.
TEST(ShellChord, LetsTheAppHaveOtherChords) {
  const char* const accepted[] = {
      "Shift+Esc", "Esc",    "Ctrl+Tab", "Tab", "Ctrl+Del", "Alt+Del",          "+",
      " + ",       "Ctrl++", "Ctrl+A",   "",    "Windows",  "Alt+Shift+Escapes"};
  for (const char* chord : accepted) {
    SCOPED_TRACE(chord);
    EXPECT_EQ(shell_chord_message(chord), std::nullopt);
  }
}

TEST(ShellChord, RefusalQuotesTheChordAsWritten) {
  EXPECT_EQ(shell_chord_message("Ctrl + ALT + del"),
            R"("Ctrl + ALT + del" goes to the Windows shell, not the app)");
  // Quotes and backslashes inside the chord are escaped, so the end of the quoted part stays
  // clear.
  EXPECT_EQ(shell_chord_message("win+\"x\\"), R"("win+\"x\\" goes to the Windows shell, not the app)");
}

// The lookup works one way: asking for "control" also finds "ctrl" and "controlormeta", but asking
// for "ctrl" does not find "control". It compares case exactly, so names must be lowered before
// the call.
TEST(ChordHasKey, ControlHasTwoOtherSpellings) {
  struct Case {
    std::vector<std::string> modifiers;
    const char* key;
    bool expected;
  };
  const Case cases[] = {
      {{"ctrl"}, "control", true},
      {{"controlormeta"}, "control", true},
      {{"shift", "control"}, "control", true},
      {{"ctrl"}, "ctrl", true},
      {{"control"}, "ctrl", false},
      {{"Ctrl"}, "control", false},
      {{"alt"}, "alt", true},
      {{"shift"}, "alt", false},
      {{}, "alt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.modifiers) + " " + c.key);
    EXPECT_EQ(chord_has_key(c.modifiers, c.key), c.expected);
  }
}

}  // namespace
}  // namespace tav::desktop::keys
