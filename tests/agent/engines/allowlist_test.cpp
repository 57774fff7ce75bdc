// Which app a desktop test starts, and the app names the status reports.
#include <gtest/gtest.h>

#include "agent/engines/app_allowlist.h"

namespace tav::agent::engines {
namespace {

const std::vector<desktop::protocol::App> kApps = {
    {"notepad", "Notepad", {"editor", "notepad"}, "exe", "C:\\Windows\\notepad.exe"},
    {"calculator", "Calculator", {}, "packaged", "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"},
    {"paint", "Paint", {"Drawing", "Brush"}, "exe", "C:\\Windows\\mspaint.exe"},
    {"paint-2", "Paint", {"brush"}, "exe", "C:\\Tools\\paint.exe"},
};

TEST(AppAllowlist, AdmitsOrRefusesTheTestsApp) {
  struct Case {
    std::vector<std::string> desktop_apps;
    AppProfiles profiles;
    std::string app;
    std::string outcome;  // the name to start, or the refusal
  };
  const AppProfiles notepad_profile = {{"notepad", desktop::protocol::AppProfile{"notepad.exe"}}};
  const Case cases[] = {
      {{"*"}, {}, "Calculator", "calculator"},
      {{"Notepad"}, notepad_profile, "NOTEPAD", "notepad"},
      {{}, notepad_profile, "notepad", "notepad"},
      {{}, {}, "notepad", "desktop_apps of this runner does not list notepad"},
      {{"Notepad"}, {}, "calc", "no app calc on this runner (tavolin-agent desktop apps lists them)"},
      {{"Calculator"},
       {},
       "notepad.exe",
       "desktop_apps of this runner does not list notepad.exe (the app notepad)"},
      {{"Calculator"},
       notepad_profile,
       "Notepad",
       "desktop_apps of this runner does not list Notepad (profile notepad)"},
      {{"editor"}, {}, "Notepad", "notepad"},
      // The worker's own matching: an app's name wins over the titles it shares, a text naming
      // several apps is refused as the worker would refuse it, a target's file name is no name, and
      // the text is trimmed in the refusal.
      {{"*"}, {}, " Paint ", "paint"},
      {{"*"}, {}, " BRUSH ", "BRUSH names several apps: paint, paint-2"},
      {{"*"}, {}, "mspaint.exe", "no app mspaint.exe on this runner (tavolin-agent desktop apps lists them)"},
      {{"*"}, {}, " mspaint ", "no app mspaint on this runner (tavolin-agent desktop apps lists them)"},
      {{"*"}, {}, " drawing ", "paint"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.app);
    const Result<std::string> admitted = admit_desktop_app(kApps, each.desktop_apps, each.profiles, each.app);
    EXPECT_EQ(admitted ? admitted.value() : admitted.error().text(), each.outcome);
  }
}

TEST(AppAllowlist, NamesAreSortedByBytesWithoutRepeats) {
  const AppProfiles profiles = {{"calc", desktop::protocol::AppProfile{"calc.exe"}},
                                {"notepad", desktop::protocol::AppProfile{"x"}}};
  EXPECT_EQ(desktop_app_names(kApps, {"Notepad", "editor"}, profiles),
            (std::vector<std::string>{"Notepad", "editor", "notepad"}));
  EXPECT_EQ(desktop_app_names(kApps, {}, profiles), (std::vector<std::string>{"calc", "notepad"}));
}

TEST(AppAllowlist, OnlyAnExactStarAdmitsEverything) {
  EXPECT_TRUE(desktop_apps_allow_all({"Notepad", "*"}));
  EXPECT_FALSE(desktop_apps_allow_all({"**", "* "}));
}

}  // namespace
}  // namespace tav::agent::engines
