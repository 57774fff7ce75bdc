// App name slugs and the matching of apps to the names that tests give.
#include <gtest/gtest.h>

#include <string>

#include "desktop/protocol/names.h"

namespace tav::desktop::protocol {
namespace {

TEST(AppSlug, KeepsLettersAndDigitsAndJoinsTheRestWithOneHyphen) {
  const struct {
    std::string text;
    std::string slug;
  } cases[] = {
      {"Microsoft Edge", "microsoft-edge"},
      {"Notepad++", "notepad"},
      {"x86_64 Tools", "x86-64-tools"},
      {"\xC3\x84rger 2.0", "\xC3\xA4rger-2-0"},  // Ärger 2.0
      {"  Paint  ", "paint"},
      {"!!!", ""},
      {"", ""},
      {"Order Entry", "order-entry"},
      {"order-entry", "order-entry"},
      {"\xE2\x85\xA0 Roman", "\xE2\x85\xB0-roman"},  // the numeral Ⅰ lower-cases to ⅰ, a number
      {"\xC4\xB0stanbul", "i-stanbul"},  // İ lower-cases to i and a combining dot, which is no letter
      {"caf\xC3\xA9\xE2\x80\x94"
       "bar",
       "caf\xC3\xA9-bar"},  // an em dash is no letter
      {"a\xFF"
       "b",
       "a-b"},  // invalid UTF-8 counts as U+FFFD
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(app_slug(test.text), test.slug);
  }
}

TEST(AppMatching, ComparesTitlesAndAliasesIgnoringAsciiCase) {
  const App notepad{"notepad", "Notepad", {"notepad"}, "exe", "notepad.exe"};
  const App word{"word", "Microsoft Word", {"Word"}, "exe", "winword.exe"};
  const App umlaut{"arger", "Other", {"\xC3\x84rger"}, "exe", "a.exe"};
  const App capital_alias{"np", "NP", {"Notepad"}, "profile", "np.exe"};
  const struct {
    std::string name;
    const App& app;
    bool matches;
  } cases[] = {
      {"NOTEPAD", notepad, true},
      {"word", word, true},
      {"microsoft word", word, true},
      {"\xC3\xA4rger", umlaut, false},  // letters outside ASCII compare exactly
      {"\xC3\x84rger", umlaut, true},
      {"Notepad++.EXE", notepad, true},  // its exe slug is "notepad"
      {"Notepad++.EXE", capital_alias, false},
      {"notepad.exe", capital_alias, false},
      {"calc", notepad, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name + " / " + test.app.title);
    EXPECT_EQ(app_matches_name(test.app, test.name, exe_slug(test.name)), test.matches);
  }
}

TEST(AppMatching, TakesAnExeSlugOnlyFromLongerNamesEndingInExe) {
  EXPECT_EQ(exe_slug("Notepad++.EXE"), "notepad");
  EXPECT_EQ(exe_slug("a.Exe"), "a");
  EXPECT_EQ(exe_slug(".exe"), std::nullopt);
  EXPECT_EQ(exe_slug("notepad"), std::nullopt);
  EXPECT_EQ(exe_slug("notepad.exe "), std::nullopt);
  const App empty_alias{"x", "X", {""}, "exe", "x.exe"};
  EXPECT_FALSE(app_matches_name(empty_alias, ".exe", exe_slug(".exe")));
}

}  // namespace
}  // namespace tav::desktop::protocol
