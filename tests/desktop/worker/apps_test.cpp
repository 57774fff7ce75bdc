// The installed-app list, the `apps` answer with profiles, app lookup and the start plan.
#include <gtest/gtest.h>

#include "desktop/worker/app_list.h"
#include "desktop/worker/app_lookup.h"
#include "platform/fakes/fake_app_sources.h"
#include "platform/fakes/fake_worker_desktop.h"

namespace tav::desktop::worker {
namespace {

// A Start Menu of shortcuts named as given, each to the executable given.
platform::FakeAppSources start_menu(const std::vector<std::pair<std::string, std::string>>& shortcuts) {
  platform::FakeAppSources sources;
  sources.folders = {"C:\\Menu"};
  for (const auto& [name, exe] : shortcuts) {
    // This path ties the fake's maps together: the folder entry carries it and the shortcut's
    // target is stored under it. A test that changes one shortcut has to spell the same key, as in
    // "C:\\Menu\\Visual Studio Code.lnk".
    const std::string path = "C:\\Menu\\" + name + ".lnk";
    sources.entries["C:\\Menu"].push_back({path, name + ".lnk", false});
    sources.shortcuts[path] = {exe, "", ""};
    // Each target counts as an existing file whatever its extension, so a shortcut that is left
    // out of the list is not left out because its target is absent.
    sources.files.insert(exe);
  }
  return sources;
}

// "%SystemRoot%\\NOTEPAD.EXE" expands to "C:\\Windows\\NOTEPAD.EXE", which differs from the
// shortcut's target only in case. The two become one app that keeps the shortcut's spelling of the
// target, while the aliases "Notepad" and "notepad" both stay.
TEST(InstalledApps, MergesAShortcutAndAnAppPathsEntryOfOneTarget) {
  auto sources = start_menu({{"Notepad", "C:\\Windows\\notepad.exe"}});
  sources.app_path_entries = {{"notepad.exe", "%SystemRoot%\\NOTEPAD.EXE"}};
  sources.variables["SystemRoot"] = "C:\\Windows";
  sources.files.insert("C:\\Windows\\NOTEPAD.EXE");
  const auto apps = build_installed_apps(sources);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].name, "notepad");
  EXPECT_EQ(apps[0].target, "C:\\Windows\\notepad.exe");
  EXPECT_EQ(apps[0].aliases, (std::vector<std::string>{"Notepad", "notepad"}));
}

TEST(InstalledApps, NamesRepeatsAndLeavesOutInstallers) {
  // Each of the last four is dropped on its own ground: "Uninstall Foo" by its title, since its
  // target is an ordinary program; "Foo" by its unins000.exe target; "!!!" because it has no
  // letter or digit to make a name from; "Missing" because its target is a .txt file.
  auto sources = start_menu({{"Notepad", "C:\\B\\notepad.exe"},
                             {"Uninstall Foo", "C:\\Foo\\foo.exe"},
                             {"Foo", "C:\\Foo\\unins000.exe"},
                             {"!!!", "C:\\Bang\\bang.exe"},
                             {"Missing", "C:\\Missing\\missing.txt"}});
  // The last field marks a folder. The walk goes down into it, so the subfolder needs its own key
  // in `entries`.
  sources.entries["C:\\Menu"].push_back({"C:\\Menu\\Sub", "Sub", true});
  sources.entries["C:\\Menu\\Sub"] = {{"C:\\Menu\\Sub\\Notepad.lnk", "Notepad.lnk", false}};
  sources.shortcuts["C:\\Menu\\Sub\\Notepad.lnk"] = {"C:\\A\\notepad.exe", "", ""};
  sources.files.insert("C:\\A\\notepad.exe");
  const auto apps = build_installed_apps(sources);
  ASSERT_EQ(apps.size(), 2u);
  // Both targets would be called "notepad". The plain name goes to the one under C:\\A, although
  // the shortcut to C:\\B was added first, so the number does not follow the order of adding.
  EXPECT_EQ(apps[0].name, "notepad");
  EXPECT_EQ(apps[0].target, "C:\\A\\notepad.exe");
  EXPECT_EQ(apps[1].name, "notepad-2");
}

TEST(InstalledApps, CodeGetsTheAccessibilityFlagOnceAndQuotedArgumentsStayWhole) {
  auto sources = start_menu({{"Visual Studio Code", "C:\\VS\\Code.exe"}, {"Old", "C:\\Old\\code.Exe"}});
  sources.shortcuts["C:\\Menu\\Visual Studio Code.lnk"].arguments =
      "\"C:\\my folder\" --force-renderer-accessibility";
  const auto apps = build_installed_apps(sources);
  ASSERT_EQ(apps.size(), 2u);
  // The target is joined with spaces and without quotes, so "C:\\my folder" can no longer be told
  // from two arguments here. The flag was already among the shortcut's arguments and appears once.
  EXPECT_EQ(apps[1].target, "C:\\VS\\Code.exe C:\\my folder --force-renderer-accessibility");
  EXPECT_EQ(apps[0].target, "C:\\Old\\code.Exe");
}

TEST(InstalledApps, ListsPackagedAppsAndKeepsTheListForAMinute) {
  platform::FakeAppSources sources;
  sources.items = {{"Calculator", "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"}, {"Docs", "C:\\Docs"}};
  time::ManualClock clock{time::Timestamp()};
  // The test empties the sources and moves the clock after this line and expects the list to
  // react, so both have to outlive `installed`.
  InstalledApps installed(sources, clock);
  auto apps = installed.list();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].kind, "packaged");
  sources.items.clear();
  // At 59,999 ms the old list is still given although the sources are empty; one millisecond
  // later, at exactly 60,000 ms, it is built again and has no app.
  clock.advance(std::chrono::milliseconds(59'999));
  EXPECT_EQ(installed.list().size(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(installed.list().size(), 0u);
}

TEST(AppsAnswer, AddsProfilesWhoseSlugIsNew) {
  auto sources = start_menu({{"Notepad", "C:\\Windows\\notepad.exe"}});
  const AppProfiles profiles = {{"NOTEPAD", protocol::AppProfile{.app = "x"}},
                                {"My Editor", protocol::AppProfile{.app = "notepad"}},
                                {"???", protocol::AppProfile{.app = "y"}}};
  const auto apps = apps_with_profiles(build_installed_apps(sources), profiles);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1],
            (protocol::App{"my-editor", "My Editor", {"My Editor", "notepad"}, "profile", "notepad"}));
}

TEST(FindApp, NameFirstThenTitleAliasOrExeSlug) {
  const std::vector<protocol::App> apps = {
      protocol::App{"editor", "Text Editor", {"notepad", "Text Editor"}, "exe", "C:\\notepad.exe"},
      protocol::App{"notepad", "Other", {"x"}, "exe", "C:\\other.exe"},
      protocol::App{"calc", "Calculator", {"Calculator"}, "exe", "C:\\calc.exe"},
      protocol::App{"calc-2", "Calculator", {"Calculator"}, "exe", "C:\\calc2.exe"},
  };
  // Names are compared before aliases: the first app has the alias "notepad", yet the second,
  // whose name it is, wins.
  EXPECT_EQ(protocol::find_app(apps, "  NotePad ").value().name, "notepad");
  EXPECT_EQ(protocol::find_app(apps, "text editor").value().name, "editor");
  // The extension is not dropped before names are compared, or the app named "notepad" would win
  // again. The match comes from the file name of the first app's target.
  EXPECT_EQ(protocol::find_app(apps, "Notepad.EXE").value().name, "editor");
  EXPECT_EQ(protocol::find_app(apps, " Paint ").error().text(),
            "no app Paint on this runner (tavolin-agent desktop apps lists them)");
  // Two apps share this title, so the lookup refuses to choose and lists the names that would be
  // unique.
  EXPECT_EQ(protocol::find_app(apps, "calculator").error().text(),
            "calculator names several apps: calc, calc-2");
}

TEST(FindProfile, TrimsIgnoresCaseThenComparesSlugs) {
  const AppProfiles profiles = {{"My Editor", protocol::AppProfile{.app = "a"}},
                                {"sap", protocol::AppProfile{.app = "b"}}};
  EXPECT_EQ(protocol::find_profile(profiles, " SAP ")->first, "sap");
  EXPECT_EQ(protocol::find_profile(profiles, "my-editor")->first, "My Editor");
  EXPECT_FALSE(protocol::find_profile(profiles, "  "));
  EXPECT_FALSE(protocol::find_profile(profiles, "other"));
}

TEST(StartPlan, AProfileWithADirectExecutableOrAnInstalledApp) {
  auto sources = start_menu({{"Notepad", "C:\\Windows\\notepad.exe"}});
  sources.files.insert("C:\\Tools\\tool.exe");
  const auto installed = build_installed_apps(sources);
  // The spaces and quotes around the path are stripped before it is used. The arguments come out
  // as the profile's own, then the caller's, then those accessibility arguments that are new and
  // not empty: "-a", "-e", "-x", with the second "-a" and the "" dropped.
  const protocol::AppProfile direct{.app = " \"C:\\Tools\\tool.exe\" ",
                                    .args = {"-a"},
                                    .accessibility_args = {"-x", "-a", ""},
                                    .child_processes = {"helper.exe"},
                                    .sap_scripting = true};
  auto plan = resolve_app_to_start(sources, installed, "My Tool", &direct, {"-e"});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan.value().title, "My Tool");
  EXPECT_EQ(plan.value().target, "C:\\Tools\\tool.exe -a -e -x");
  EXPECT_EQ(plan.value().aliases, (std::vector<std::string>{"My Tool", "tool"}));
  EXPECT_TRUE(plan.value().sap_scripting);
  const protocol::AppProfile named{.app = "notepad", .args = {"-p"}};
  auto installed_plan = resolve_app_to_start(sources, installed, "Editor", &named, {});
  ASSERT_TRUE(installed_plan);
  EXPECT_EQ(installed_plan.value().target, "C:\\Windows\\notepad.exe -p");
  // The profile's title joins the aliases of the installed app, at the end.
  EXPECT_EQ(installed_plan.value().aliases.back(), "Editor");
  const protocol::AppProfile blank{.app = "  "};
  EXPECT_EQ(resolve_app_to_start(sources, installed, "Editor", &blank, {}).error().text(),
            "profile Editor has an empty app target");
  auto plain = resolve_app_to_start(sources, installed, "notepad", nullptr, {"file.txt"});
  EXPECT_EQ(plain.value().target, "C:\\Windows\\notepad.exe file.txt");
}

TEST(WindowsPaths, AbsoluteExeAndStems) {
  EXPECT_TRUE(is_absolute_windows_path("C:\\a.exe"));
  EXPECT_TRUE(is_absolute_windows_path("\\\\server\\share\\a.exe"));
  // "C:a.exe" has a drive but no root: Windows resolves it against the current directory of that
  // drive, so it is not absolute.
  EXPECT_FALSE(is_absolute_windows_path("C:a.exe"));
  EXPECT_FALSE(is_absolute_windows_path("a.exe"));
  EXPECT_TRUE(path_has_exe_extension("C:\\A\\b.EXE"));
  EXPECT_FALSE(path_has_exe_extension("C:\\A\\b.exe.lnk"));
  // Only the last extension is cut off, and a path that ends in a backslash has no file name and
  // so no stem.
  EXPECT_EQ(path_file_stem("C:\\A\\b.tar.gz"), "b.tar");
  EXPECT_EQ(path_file_stem("C:\\A\\"), std::nullopt);
}

}  // namespace
}  // namespace tav::desktop::worker
