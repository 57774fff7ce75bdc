/*
 * Checks the rules that choose what a cleanup may end or close, working on plain lists with no
 * fakes. process_is_kept decides from a KeepContext whether a process is protected, and
 * processes_to_end combines such a decision with the user, the spared processes and a start limit.
 * windows_to_close does the same for windows by class, title, owner and handle. Remaining tests
 * cover name matching, the search for other copies of an executable, and the text that describes a
 * window.
 */
#include "desktop/cleanup/keep_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/cleanup/selections.h"

namespace tav::desktop::cleanup {
namespace {

using platform::CleanupWindow;
using platform::SessionProcess;

// The values are untidy on purpose of the cases below: the Windows folder ends in a backslash, and
// the names to keep have mixed case and spaces around them.
KeepContext keep_context() {
  KeepContext context;
  context.own_exe = "C:\\Program Files\\Tavolin\\tavolin-agent.exe";
  context.windows_dir = "C:\\Windows\\";
  context.keep_names = {"Notepad.EXE", " Teams "};
  context.keep_paths = {"D:\\copy\\tavolin-agent.exe"};
  context.shell_pids = {400};
  context.own_started_ms = 1'000'000;
  context.own_pid = 100;
  return context;
}

// By default the process belongs to the user, started together with the worker, and has a parent
// other than the worker, whose id is 100.
SessionProcess process(std::string name, std::optional<std::string> path, std::uint32_t pid = 7,
                       std::uint32_t parent = 1, std::int64_t started = 1'000'000) {
  return SessionProcess{.name = std::move(name),
                        .path = std::move(path),
                        .started_ms = started,
                        .pid = pid,
                        .parent_pid = parent,
                        .same_user = true};
}

TEST(ProcessIsKept, FollowsTheFirstRuleThatHolds) {
  struct Case {
    std::string what;
    SessionProcess process;
    bool kept;
  };
  // A folder matches as a whole, so C:\WindowsApps is not inside C:\Windows; case and the kind of
  // slash do not matter. A console host is kept when its parent is the worker and it started soon
  // after it: 5 seconds pass, 12 seconds do not.
  const std::vector<Case> cases = {
      {"the cleanup's own process", process("x.exe", std::nullopt, 100), true},
      {"the shell through its window, not its name",
       process("explorer.exe", "C:\\Windows\\explorer.exe", 400), true},
      {"explorer.exe without the taskbar", process("explorer.exe", "C:\\Windows\\explorer.exe", 401), false},
      {"a name to keep, any case", process("notepad.exe", "C:\\Windows\\notepad.exe"), true},
      {"a name to keep, trimmed", process("teams.exe", std::nullopt), true},
      {"no path", process("calc.exe", std::nullopt), false},
      {"another worker", process("tavolin-agent.exe", "c:\\program files\\tavolin\\TAVOLIN-AGENT.EXE"), true},
      {"a copy of the worker", process("tavolin-agent.exe", "d:\\COPY\\tavolin-agent.exe"), true},
      {"svchost in the system", process("svchost.exe", "C:\\Windows\\System32\\svchost.exe"), true},
      {"svchost, forward slashes", process("svchost.exe", "c:\\windows/system32/SVCHOST.exe"), true},
      {"svchost outside the system", process("svchost.exe", "C:\\Users\\me\\svchost.exe"), false},
      {"a prefix that is no folder", process("svchost.exe", "C:\\WindowsApps\\svchost.exe"), false},
      {"own console host after 5 s",
       process("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 8, 100, 1'005'000), true},
      {"own console host after 12 s",
       process("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 8, 100, 1'012'000), false},
      {"another's console host", process("conhost.exe", "C:\\Windows\\System32\\conhost.exe", 8, 101), false},
      {"an app", process("calc.exe", "C:\\Program Files\\Calc\\calc.exe"), false},
  };
  const KeepContext context = keep_context();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(process_is_kept(c.process, context), c.kept);
  }
}

TEST(ProcessIsKept, EndsAStartedAppEvenWhenItsNameIsToBeKept) {
  KeepContext context = keep_context();
  context.started_names = {"C:\\x\\NOTEPAD"};
  EXPECT_TRUE(named_in_keep_list(process("notepad.exe", std::nullopt), keep_context()));
  // The name is now on both lists, and having been started by the worker wins over the wish to
  // keep it.
  context.started_names = {"notepad.exe"};
  EXPECT_FALSE(named_in_keep_list(process("notepad.exe", std::nullopt), context));
  EXPECT_FALSE(process_is_kept(process("notepad.exe", "C:\\Apps\\notepad.exe"), context));
}

TEST(ProcessIsKept, AnEmptyOwnExecutableKeepsNoCopy) {
  KeepContext context = keep_context();
  context.own_exe.clear();
  // The path is still in keep_paths, but without a known executable of its own the worker has no
  // copies to recognise.
  EXPECT_FALSE(process_is_kept(process("tavolin-agent.exe", "D:\\copy\\tavolin-agent.exe"), context));
}

TEST(NormalizeExeName, TrimsLowersAndDropsOneExe) {
  EXPECT_EQ(normalize_exe_name(" Notepad.EXE "), "notepad");
  // One ending is removed, not all of them.
  EXPECT_EQ(normalize_exe_name("a.exe.exe"), "a.exe");
  EXPECT_EQ(normalize_exe_name(".exe"), "");
  EXPECT_EQ(normalize_exe_name("exe"), "exe");
  // Lowering covers ASCII letters and leaves the Ä as it is.
  EXPECT_EQ(normalize_exe_name("ÄPP.Exe"), "Äpp");
}

// Puts the handle first so that the tables below read by number; the default owner 7 is a process
// of the user.
CleanupWindow window(std::uint64_t hwnd, std::string class_name, std::string title, std::uint32_t pid = 7,
                     bool visible = true) {
  return CleanupWindow{std::move(class_name), std::move(title), hwnd, pid, visible};
}

TEST(WindowsToClose, LeavesTheShellsAndHiddenAndUntitledWindows) {
  const std::vector<CleanupWindow> windows = {
      window(1, "Notepad", "Untitled - Notepad"),
      window(2, "shell_traywnd", "taskbar"),
      window(3, "WORKERW", "desk"),
      window(4, "XamlExplorerHostIslandWindow_x", "island"),
      window(5, "xamlexplorerhostislandwindow", "island in other case"),
      window(6, "Notepad", "cloaked", 7, false),
      window(7, "Notepad", "  \t "),
      window(8, "Notepad", "the worker's", 100),
      window(9, "Notepad", "someone else's", 9),
      window(10, "XamlExplorerHostIsland", "a shorter beginning"),
  };
  std::vector<std::uint64_t> closed;
  // The worker is 100 and the user's processes are 7 and 100, which rules out windows 8 and 9. The
  // classes of 2 and 3 match in any case. The island class is matched by its beginning and with
  // exact case, so 4 stays, while 5 and the shorter 10 are closed.
  for (const auto& w : windows_to_close(windows, 100, {7, 100}, nullptr)) closed.push_back(w.hwnd);
  EXPECT_EQ(closed, (std::vector<std::uint64_t>{1, 5, 10}));

  // With a keep set the untitled window of the run goes too, and kept handles stay.
  const std::set<platform::WindowId> keep = {1};
  closed.clear();
  // Window 7 has a blank title but is not in the keep set, so it counts as new and is closed.
  // Window 1 is in the set and stays.
  for (const auto& w : windows_to_close(windows, 100, {7, 100}, &keep)) closed.push_back(w.hwnd);
  EXPECT_EQ(closed, (std::vector<std::uint64_t>{5, 7, 10}));

  // With no process known to belong to the user, no window qualifies.
  EXPECT_TRUE(windows_to_close(windows, 100, {}, nullptr).empty());
}

TEST(ProcessesToEnd, TakesOnlyTheUsersNewProcessesThatAreNotKept) {
  auto other_user = process("a.exe", "C:\\a.exe", 1);
  other_user.same_user = false;
  const std::vector<SessionProcess> listed = {
      other_user,
      process("b.exe", std::nullopt, 2),
      process("c.exe", "C:\\c.exe", 3, 1, 500),  // spared by id and start
      process("d.exe", "C:\\d.exe", 4, 1, 900),  // same id as a spared one, started later
      process("e.exe", "C:\\e.exe", 5, 1, 399),  // before the limit
      process("f.exe", "C:\\f.exe", 6, 1, 400),  // exactly at the limit
      process("g.exe", "C:\\g.exe", 7, 1, platform::kUnknownStart),
      process("keep.exe", "C:\\keep.exe", 8, 1, 800),
  };
  // A process is spared when id and start both match. That covers c.exe with 3 and 500, but not
  // d.exe, which has id 4 and started at 900.
  const std::set<ProcessStamp> spared = {{3, 500}, {4, 500}};
  const auto kept = [](const SessionProcess& p) { return p.name == "keep.exe"; };
  std::vector<std::uint32_t> chosen;
  for (const auto& p : processes_to_end(listed, &spared, 400, kept)) chosen.push_back(p.pid);
  // The limit of 400 includes f.exe and excludes e.exe at 399. g.exe is left out too, as an
  // unknown start cannot be shown to lie after the limit.
  EXPECT_EQ(chosen, (std::vector<std::uint32_t>{4, 6}));
  chosen.clear();
  for (const auto& p : processes_to_end(listed, nullptr, std::nullopt, kept)) chosen.push_back(p.pid);
  // Without a limit the unknown start of g.exe no longer protects it. The other user's process and
  // keep.exe still stay.
  EXPECT_EQ(chosen, (std::vector<std::uint32_t>{3, 4, 5, 6, 7}));
}

TEST(OtherCopiesOfExecutable, FindsTheSameFileNameElsewhere) {
  const std::vector<SessionProcess> listed = {
      process("tavolin-agent.exe", "C:\\PROGRAM FILES\\Tavolin\\Tavolin-Agent.exe"),
      process("tavolin-agent.exe", "D:\\old\\TAVOLIN-AGENT.EXE"),
      process("tavolin-agent.exe", std::nullopt),
      process("tavolin-agent2.exe", "D:\\tavolin-agent2.exe"),
      process("tavolin-agent.exe", "tavolin-agent.exe"),
  };
  // Paths are compared without regard to case, so the first entry is the worker's own file and not
  // a copy. An entry without a path is skipped, while a bare file name counts as another place.
  // The results keep the spelling of the list.
  EXPECT_EQ(other_copies_of_executable(listed, "C:\\Program Files\\Tavolin\\tavolin-agent.exe",
                                       "tavolin-agent.exe"),
            (std::vector<std::string>{"D:\\old\\TAVOLIN-AGENT.EXE", "tavolin-agent.exe"}));
}

TEST(WindowDescription, QuotesTheTitleWithEscapes) {
  EXPECT_EQ(window_description("Say \"hi\"\n", "notepad.exe"), "\"Say \\\"hi\\\"\\n\" (notepad.exe)");
  // An empty process name still leaves its brackets in the text.
  EXPECT_EQ(window_description("a\\b\t\r", ""), "\"a\\\\b\\t\\r\" ()");
  // The explicit length of 3 carries the NUL into the title, where it is written as an escape and
  // does not cut the text short.
  EXPECT_EQ(window_description(std::string("x\0y", 3), "a.exe"), "\"x\\0y\" (a.exe)");
}

}  // namespace
}  // namespace tav::desktop::cleanup
