// App control over the fake session: the first usable window after a wait, the target window
// choice, bringing a window to the front, closing an app that refuses, and which windows and
// processes are the app's.
#include "desktop/worker/app_control.h"

#include <gtest/gtest.h>

#include "desktop/protocol/answer.h"
#include "desktop/worker/dispatch.h"
#include "desktop/worker/worker_fakes.h"

namespace tav::desktop::worker {
namespace {

using testing::FakeWorker;

// The app as already resolved, without extra arguments. Tests launch it, or put it straight into
// the state when they need an open app but no start.
ResolvedApp notepad() {
  return ResolvedApp{.name = "notepad",
                     .title = "Notepad",
                     .aliases = {"Notepad", "notepad"},
                     .kind = "exe",
                     .target = FakeWorker::kNotepad,
                     .launch = ExeLaunch{FakeWorker::kNotepad, {}, std::nullopt}};
}

// A listed name may be a stem, a file name or a full path, of which only the file name counts. The
// bare stem "tool" matches Tool.EXE but not Tool.Exe, where the full name "tool.exe" is needed.
// Blank names match nothing, and neither does a path that ends in a backslash, as it has no file
// name.
TEST(ExeInList, ComparesFileNamesAndStemsIgnoringAsciiCase) {
  struct Case {
    std::string path;
    std::vector<std::string> names;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"C:\\App\\Tool.EXE", {"tool"}, true},
      {"C:\\App\\Tool.EXE", {"TOOL.exe"}, true},
      {"C:\\App\\Tool.EXE", {"D:\\other\\tool.exe"}, true},
      {"C:\\App\\Tool.Exe", {"tool"}, false},
      {"C:\\App\\Tool.Exe", {"tool.exe"}, true},
      {"C:\\App\\Tool.exe", {"  ", ""}, false},
      {"C:\\App\\Tool.exe", {}, false},
      {"C:\\App\\", {"tool"}, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.path);
    EXPECT_EQ(exe_in_list(each.path, each.names), each.matches);
  }
}

TEST(PackagedPath, MatchesThePackageFolderOfTheAppId) {
  const std::string id = "Microsoft.WindowsCalculator_8wekyb3d8bbwe!App";
  // The id is the package name, an underscore, the publisher's id and the app after the "!". The
  // folder puts version and architecture between name and publisher, so the two parts are matched
  // around them.
  EXPECT_TRUE(packaged_path_matches(
      "C:\\Program Files\\WindowsApps\\Microsoft.WindowsCalculator_11.2_x64__8wekyb3d8bbwe\\Calc.exe", id));
  // This path holds both the name and the publisher's id, so finding them somewhere in a path is
  // not enough.
  EXPECT_FALSE(
      packaged_path_matches("C:\\Program Files\\Calc\\Microsoft.WindowsCalculator_8wekyb3d8bbwe\\c.exe", id));
}

TEST(LaunchApp, WaitsForTheFirstTitledWindowWithContent) {
  FakeWorker worker;
  worker.desktop.set_process_path(4000, FakeWorker::kNotepad);
  // A splash screen without a title at once, an empty window after 1 s, the real one after 2 s.
  worker.desktop.add_window(FakeWorker::notepad_window(1, ""));
  worker.desktop.add_window(FakeWorker::notepad_window(2, "Loading"), {.appears_after_ms = 1000});
  // Window 2 has a title and comes a second earlier, yet it must be passed over because it is
  // empty. Taking the first titled window would make the test end with "Loading".
  worker.show_window(FakeWorker::notepad_window(3, "Untitled - Notepad"), {.appears_after_ms = 2000});
  auto window = launch_app(worker.context, notepad());
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(window.value().title, "Untitled - Notepad");
  // The launch remembers the chosen window and its process, which later ops start from.
  EXPECT_EQ(worker.context.state.main_window, 3u);
  EXPECT_EQ(worker.context.state.app_pid, 4000u);
  EXPECT_EQ(worker.jobs.started().size(), 1u);
  // Only the beginning of the line is compared, as the time waited follows it.
  EXPECT_NE(std::find_if(worker.lines.begin(), worker.lines.end(),
                         [](const std::string& line) {
                           return line.starts_with(
                               "Notepad started (pid 4000), window \"Untitled - Notepad\" after ");
                         }),
            worker.lines.end());
}

TEST(LaunchApp, AnAppWithoutAWindowFailsAfterThirtySecondsAndIsClosed) {
  FakeWorker worker;
  // The window would come one second past the 30 second limit, so a launch that waited longer
  // would find it and the test would fail.
  worker.show_window(FakeWorker::notepad_window(3, "Notepad"), {.appears_after_ms = 31'000});
  auto window = launch_app(worker.context, notepad());
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "Notepad showed no window within 30s"}));
  // A start that fails leaves no app open, so a later op cannot take the window that comes too
  // late.
  EXPECT_FALSE(worker.context.state.app);
}

TEST(LaunchApp, AFailedStartNamesThePath) {
  FakeWorker worker;
  worker.jobs.fail_start("The system cannot find the file specified. (os error 2)");
  auto window = launch_app(worker.context, notepad());
  ASSERT_FALSE(window);
  // The system's text is kept whole behind the path, so the reader sees both what was started and
  // why it failed.
  EXPECT_EQ(window.error().message,
            "starting C:\\Windows\\notepad.exe: The system cannot find the file specified. (os error 2)");
}

TEST(CloseApp, EndsAnAppThatIgnoresItsCloseMessageAfterThreeSeconds) {
  FakeWorker worker;
  worker.show_window(FakeWorker::notepad_window(3, "Notepad"), {.refuses_close = true});
  worker.processes.add(1, platform::SessionProcess{"notepad.exe", FakeWorker::kNotepad, 5, 4000, 1});
  ASSERT_TRUE(launch_app(worker.context, notepad()));
  // The leftover copy was ended before the start.
  EXPECT_EQ(worker.processes.ended_pids(), (std::vector<std::uint32_t>{4000}));
  // The first entry was ended by the launch, so the running app is listed anew, with a later start
  // time, for the close to find.
  worker.processes.add(1, platform::SessionProcess{"notepad.exe", FakeWorker::kNotepad, 9, 4000, 1});
  // Taken after the launch, so that only the time spent in the close is measured, on the fake's
  // clock.
  const time::MonotonicInstant before = worker.clock.monotonic_now();
  close_app(worker.context);
  // The app is asked to close first and ended only after the wait, so an app that obeys has time
  // to shut down by itself.
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{3}));
  EXPECT_GE(worker.clock.monotonic_now() - before, std::chrono::milliseconds(3000));
  // The list adds up over the test: the first 4000 is the leftover copy, the second the app that
  // refused to close.
  EXPECT_EQ(worker.processes.ended_pids(), (std::vector<std::uint32_t>{4000, 4000}));
  EXPECT_FALSE(worker.context.state.main_window);
}

// With no app in the state the close does nothing at all, so it does not clear the two window ids
// either.
TEST(CloseApp, WithoutAnAppLeavesTheWindowsRemembered) {
  FakeWorker worker;
  worker.context.state.main_window = 5;
  worker.context.state.last_window = 6;
  close_app(worker.context);
  EXPECT_EQ(worker.context.state.main_window, 5u);
  EXPECT_EQ(worker.context.state.last_window, 6u);
}

TEST(TargetWindow, PrefersTheForegroundThenTheLargestLaterWindow) {
  FakeWorker worker;
  worker.context.state.app = notepad();
  auto none = app_target_window(worker.context);
  // Two kinds of failure are kept apart in this test: an open app without a window is a Fail,
  // while asking with no app open is an Error.
  EXPECT_EQ(none.error(), (protocol::Failure{protocol::FailureKind::Fail, "Notepad has no open window"}));
  worker.desktop.add_window(FakeWorker::notepad_window(1, "One"));
  worker.desktop.add_window(FakeWorker::notepad_window(2, "Two"));
  // Neither window has been put in the foreground, and the two are made alike but for id and
  // title, so the later one is taken.
  EXPECT_EQ(app_target_window(worker.context).value().handle, 2u);
  worker.desktop.set_foreground_window(1);
  EXPECT_EQ(app_target_window(worker.context).value().handle, 1u);
  // Both windows stay on the desktop, so the error below comes from the missing app and not from a
  // lack of windows.
  worker.context.state.app.reset();
  EXPECT_EQ(app_target_window(worker.context).error(),
            (protocol::Failure{protocol::FailureKind::Error, "no app is open"}));
}

TEST(FocusAppWindow, NamesTheWindowThatKeptTheInput) {
  FakeWorker worker;
  worker.context.state.app = notepad();
  worker.desktop.add_window(FakeWorker::notepad_window(1, "Notepad"), {.refuses_foreground = true});
  worker.desktop.add_window(FakeWorker::other_window(9, "Other \"one\""));
  worker.desktop.set_foreground_window(9);
  auto focused = focus_app_window(worker.context, 1);
  ASSERT_FALSE(focused);
  // The error names the window that has the input by title and program. Quotes inside the title
  // are escaped, so that the quoted title still has a clear end.
  EXPECT_EQ(
      focused.error(),
      (protocol::Failure{
          protocol::FailureKind::Error,
          R"(the app did not come to the foreground; "Other \"one\"" (C:\Other\other.exe) has the input)"}));
  // Window 1 still refuses the foreground, but the locked desktop is now the reason given, as it
  // explains more than the window that has the input.
  worker.desktop.set_input_desktop_default(false);
  EXPECT_EQ(focus_app_window(worker.context, 1).error().message,
            "the desktop is locked or shows the secure desktop; input is not possible");
  // Window 9 is open but is not the app's, so it counts as gone. The desktop is still locked here,
  // which shows that the window is checked before the desktop.
  EXPECT_EQ(focus_app_window(worker.context, 9).error(),
            (protocol::Failure{protocol::FailureKind::Fail, "the window is no longer open"}));
}

TEST(FocusAppWindow, RestoresAndForegroundsAMinimisedWindow) {
  FakeWorker worker;
  worker.context.state.app = notepad();
  worker.desktop.add_window(FakeWorker::notepad_window(1, "Notepad"));
  worker.desktop.set_minimised(1, true);
  ASSERT_TRUE(focus_app_window(worker.context, 1));
  // The focused window is remembered as the last one used.
  EXPECT_EQ(worker.context.state.last_window, 1u);
  EXPECT_FALSE(worker.desktop.window_info(1)->minimised);
}

TEST(OpenApp, RefusesWhilePausedAndKeepsTheHandles) {
  FakeWorker worker;
  // An empty entry is enough, as only the number of handles is checked. It must survive because
  // the pause is checked before anything is forgotten.
  worker.context.elements.table()[1] = uia::HandleEntry{};
  worker.signals.on_menu_choice(platform::kMenuPause);
  auto opened = open_app(worker.context, "notepad", std::nullopt, nullptr, {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), (protocol::Failure{protocol::FailureKind::Error,
                                               "tests are paused on this desktop (its Tavolin tray icon)"}));
  EXPECT_EQ(worker.context.elements.table().size(), 1u);
}

TEST(OpenApp, UsesTheRegisteredProfileUnlessTheRequestBringsOne) {
  FakeWorker worker;
  // It stays open when the second start closes the first.
  worker.show_window(FakeWorker::notepad_window(3, "Notepad"), {.refuses_close = true});
  worker.context.state.profiles = {{"Editor", protocol::AppProfile{.app = "notepad", .args = {"--profile"}}}};
  // The name is trimmed and compared without regard to case, so " editor " finds the profile
  // registered as "Editor".
  ASSERT_TRUE(open_app(worker.context, " editor ", std::string("case 7"), nullptr, {}));
  EXPECT_EQ(worker.jobs.started().back().args, (std::vector<std::string>{"--profile"}));
  EXPECT_EQ(worker.signals.tooltip_text(),
            "A test is running: do not use the mouse or keyboard. Tavolin: case 7 in Notepad");
  const protocol::AppProfile own{.app = "notepad", .args = {"--own"}};
  // The profile in the request replaces the registered one instead of being merged with it:
  // "--profile" is gone. The request's own arguments follow those of the profile, giving "--own",
  // "x".
  ASSERT_TRUE(open_app(worker.context, "Editor", std::nullopt, &own, {"x"}));
  EXPECT_EQ(worker.jobs.started().back().args, (std::vector<std::string>{"--own", "x"}));
}

TEST(OpenApp, AnUnknownAppFailsAfterTheHandlesWereForgotten) {
  FakeWorker worker;
  worker.context.elements.table()[1] = uia::HandleEntry{};
  // The handles are dropped before the name is looked up, so even a failed open makes the old ones
  // unusable. The tooltip stays idle, as no test got under way.
  auto opened = open_app(worker.context, "Paint", std::nullopt, nullptr, {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "no app Paint on this runner (tavolin-agent desktop apps lists them)");
  EXPECT_TRUE(worker.context.elements.table().empty());
  EXPECT_EQ(worker.signals.tooltip_text(), "Tavolin tests: idle");
}

}  // namespace
}  // namespace tav::desktop::worker
