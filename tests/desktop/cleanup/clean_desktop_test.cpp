/*
 * Runs clean_desktop against fake processes, windows and input on a manual clock, and checks both
 * the returned report and what reached the fakes. The cleanup tells what belongs to a run by a
 * start time limit or by the baseline that an earlier call stored; with neither it ends no process
 * but still closes titled windows. CleanupState carries the baseline, the started names and the
 * job results between calls, so the order of calls matters in the tests that clean twice. The
 * tests without the fixture cover the helpers for lock keys and keyboard layouts.
 */
#include "desktop/cleanup/clean_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/cleanup/keyboard_state.h"
#include "platform/fakes/fake_cleanup_desktop.h"
#include "platform/fakes/fake_input_device.h"
#include "platform/fakes/fake_processes.h"

namespace tav::desktop::cleanup {
namespace {

using platform::CleanupWindow;
using platform::SessionProcess;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const platform::Sid kUser = {1, 5, 0, 0, 0, 0, 0, 5,  21, 0,  0,    0, 1, 2,
                             3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xE9, 3, 0, 0};
// Differs from kUser in a single byte, so two accounts are told apart just when the whole value is
// compared.
const platform::Sid kOtherUser = {1, 5, 0, 0, 0, 0, 0, 5,  21, 0,  0,    0, 1, 2,
                                  3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEA, 3, 0, 0};
constexpr std::uint32_t kSession = 2;
constexpr std::uint32_t kWorkerPid = 100;

// Sets up a session with the worker and two processes of the Windows shell, which a cleanup must
// leave alone. What a test adds on top plays the part of the run.
class CleanDesktopTest : public ::testing::Test {
 protected:
  CleanDesktopTest() {
    // A sleep moves the manual clock forward instead of taking real time, so waits and retries
    // finish at once.
    clock_.advance_on_blocking_sleep();
    processes_.set_current_user(kUser);
    desktop_.set_own(kWorkerPid, "C:\\Tavolin\\tavolin-agent.exe");
    desktop_.set_environment("SystemRoot", "C:\\Windows");
    // Process 400 owns the taskbar window, and that makes it the shell. The keep rules go by this
    // id, not by the name explorer.exe.
    desktop_.set_class_owner("Shell_TrayWnd", 400);
    add_process("tavolin-agent.exe", "C:\\Tavolin\\tavolin-agent.exe", kWorkerPid, 1000);
    add_process("explorer.exe", "C:\\Windows\\explorer.exe", 400, 10);
    add_process("sihost.exe", "C:\\Windows\\System32\\sihost.exe", 401, 10);
  }

  // Processes belong to the worker's own account unless a test names another user.
  void add_process(std::string name, std::string path, std::uint32_t pid, std::int64_t started,
                   const platform::Sid& user = kUser) {
    processes_.add(kSession, SessionProcess{.name = std::move(name),
                                            .path = std::move(path),
                                            .started_ms = started,
                                            .pid = pid,
                                            .user_sid = user});
  }

  // By default there is no start limit, no name to spare, and a session that takes input.
  protocol::Cleaned clean(std::optional<std::int64_t> since_ms = std::nullopt,
                          std::vector<std::string> spare = {}, SessionUse use = SessionUse::Usable) {
    return clean_desktop(services_, since_ms, spare, use);
  }

  // Time moves only when the cleanup sleeps.
  time::ManualClock clock_{time::Timestamp()};
  platform::FakeProcessTable processes_{kSession};
  // Built from clock_, which therefore has to be declared above it. Sharing the clock lets the
  // fake desktop measure how long the cleanup has waited.
  platform::FakeCleanupDesktop desktop_{clock_};
  platform::FakeInputDevice input_;
  CleanupState state_;
  std::vector<std::string> error_lines_;
  CleanupServices services_{processes_, desktop_,
                            input_,     state_,
                            clock_,     [this](const std::string& line) { error_lines_.push_back(line); }};
};

TEST_F(CleanDesktopTest, WithoutBaselineOrStartEndsNothingAndClosesTitledWindows) {
  add_process("notepad.exe", "C:\\Windows\\notepad.exe", 7, 2000);
  add_process("calc.exe", "C:\\Apps\\calc.exe", 8, 2000, kOtherUser);
  // The title holds quotes and a line break. The report writes them escaped, so that one window
  // stays on one line.
  desktop_.add_window({"Notepad", "Say \"hi\"\n", 11, 7, true});
  desktop_.add_window({"Notepad", " ", 12, 7, true});              // blank title: stays
  desktop_.add_window({"WorkerW", "desk", 13, 7, true});           // the shell's class: stays
  desktop_.add_window({"workerw", "desk", 14, 400, true});         // the shell's own window: stays
  desktop_.add_window({"CalcFrame", "Calculator", 15, 8, true});   // another account's: stays
  desktop_.add_window({"Tray", "Tavolin", 16, kWorkerPid, true});  // the worker's: stays
  const protocol::Cleaned cleaned = clean();
  EXPECT_THAT(cleaned.ended, IsEmpty());
  EXPECT_THAT(processes_.ended_pids(), IsEmpty());
  // The name in brackets comes from the process list, through the window's process id 7.
  EXPECT_THAT(cleaned.closed, ElementsAre("\"Say \\\"hi\\\"\\n\" (notepad.exe)"));
  EXPECT_THAT(desktop_.close_requests(), ElementsAre(11));
  EXPECT_THAT(cleaned.left, IsEmpty());
  ASSERT_EQ(error_lines_.size(), 1u);
  EXPECT_EQ(error_lines_[0],
            "cleanup in " + std::to_string(cleaned.ms) + " ms: closed 1 window: " + cleaned.closed[0]);
}

TEST_F(CleanDesktopTest, NothingToDoSaysSoAndStoresTheBaseline) {
  const protocol::Cleaned cleaned = clean();
  // Comparing with a report that has nothing but its duration set proves that the other fields are
  // empty.
  EXPECT_EQ(cleaned, (protocol::Cleaned{.ms = cleaned.ms}));
  ASSERT_EQ(error_lines_.size(), 1u);
  EXPECT_EQ(error_lines_[0], "cleanup in " + std::to_string(cleaned.ms) + " ms: nothing to do");

  // The next call compares with that state: the new process and window are the run's, even an
  // untitled window of the shell (whose process is never ended).
  add_process("notepad.exe", "C:\\Apps\\notepad.exe", 7, 2000);
  // Without a baseline an untitled window would stay, as in the test above. Here the handle is
  // missing from the baseline, which is enough to close it.
  desktop_.add_window({"CabinetWClass", "", 11, 400, true});
  const protocol::Cleaned after_run = clean();
  // explorer.exe is absent although its window was closed: the keep rules protect the process, not
  // its new windows.
  EXPECT_THAT(after_run.ended, ElementsAre("notepad.exe (7)"));
  EXPECT_THAT(after_run.closed, ElementsAre("\"\" (explorer.exe)"));
}

TEST_F(CleanDesktopTest, EndsProcessesStartedSinceTheGivenTimeButNotSparedOnes) {
  // The limit is 2000 and includes that moment, so a start at 1999 stays and one at 2000 goes.
  add_process("old.exe", "C:\\Apps\\old.exe", 6, 1999);
  add_process("app.exe", "C:\\Apps\\app.exe", 7, 2000);
  add_process("Helper.exe", "C:\\Apps\\helper.exe", 8, 2500);
  // New enough to be ended, but kept as a Windows process in the system folder. The next one is
  // kept because it runs the worker's own executable.
  add_process("sihost.exe", "C:\\Windows\\System32\\sihost.exe", 9, 2500);
  add_process("tavolin-agent.exe", "C:\\Tavolin\\tavolin-agent.exe", 10, 2500);
  // The spare name matches Helper.exe, as case and the .exe ending do not count.
  const protocol::Cleaned cleaned = clean(2000, {"helper"});
  EXPECT_THAT(cleaned.ended, ElementsAre("app.exe (7)"));
  // Two listings for the processes (the second finds nothing more), one for the windows, one for
  // the scope and one for the new baseline.
  EXPECT_EQ(processes_.listings(), 5);
}

TEST_F(CleanDesktopTest, ASpareNameDoesNotSpareAnAppTheWorkerStarted) {
  add_process("helper.exe", "C:\\Apps\\helper.exe", 8, 2500);
  // A name noted as started by the worker outranks the same name in the spare list.
  state_.add_started_app_name("helper.exe");
  EXPECT_THAT(clean(2000, {"Helper.EXE"}).ended, ElementsAre("helper.exe (8)"));
}

TEST_F(CleanDesktopTest, ReportsWhatEndingTheJobStoppedFirst) {
  state_.add_ended_by_job("child.exe (44)");
  add_process("app.exe", "C:\\Apps\\app.exe", 7, 2000);
  // The limit of 1 lies before the start of the shell processes at 10, so nothing but the keep
  // rules protects them here.
  EXPECT_THAT(clean(1).ended, ElementsAre("child.exe (44)", "app.exe (7)"));
  // The report took the entry out of the state; left there, the next cleanup would report it
  // again.
  EXPECT_THAT(state_.take_ended_by_jobs(), IsEmpty());
}

TEST_F(CleanDesktopTest, WhatStaysKeepsThePreviousBaseline) {
  (void)clean();  // the baseline: nothing of the run yet
  add_process("stubborn.exe", "C:\\Apps\\stubborn.exe", 7, 2000);
  // The process stays listed after the attempt to end it, and so does its window after the close
  // request below.
  processes_.refuse_end(7, "Access is denied. (os error 5)");
  desktop_.add_window({"Stubborn", "Unsaved", 11, 7, true});
  desktop_.refuse_close(11);
  const protocol::Cleaned first = clean();
  // Processes come before windows in the list, and the reason for the failure is passed on.
  EXPECT_THAT(first.left, ElementsAre("stubborn.exe (7) does not end: Access is denied. (os error 5)",
                                      "the window \"Unsaved\" (stubborn.exe) does not close"));
  EXPECT_THAT(error_lines_.back(), ::testing::HasSubstr("; left: stubborn.exe (7) does not end"));
  // The second call still compares with the first clean state.
  const protocol::Cleaned second = clean();
  // Had the first call stored what it saw as the new baseline, the process and its window would
  // now pass as known and nothing would be left to report.
  EXPECT_EQ(second.left.size(), 2u);
}

TEST_F(CleanDesktopTest, AProcessEndedWithoutFailureGetsASecondLook) {
  add_process("a.exe", "C:\\Apps\\a.exe", 7, 2000);
  add_process("b.exe", "C:\\Apps\\b.exe", 8, 2000);
  // One refusal does not hold up the rest: a.exe still goes, and b.exe is reported once with its
  // reason.
  processes_.refuse_end(8, "Access is denied. (os error 5)");
  const protocol::Cleaned cleaned = clean(2000);
  EXPECT_THAT(cleaned.ended, ElementsAre("a.exe (7)"));
  EXPECT_THAT(cleaned.left, ElementsAre("b.exe (8) does not end: Access is denied. (os error 5)"));
}

TEST_F(CleanDesktopTest, EmptiesTheClipboardAndItsHistory) {
  desktop_.set_clipboard(2);
  desktop_.set_clipboard_history(true);
  const protocol::Cleaned cleaned = clean();
  EXPECT_TRUE(cleaned.clipboard);
  EXPECT_TRUE(cleaned.history);

  desktop_.set_clipboard(0);
  // An empty clipboard is not reported as emptied.
  EXPECT_FALSE(clean().clipboard);
  EXPECT_TRUE(desktop_.history_cleared());
}

TEST_F(CleanDesktopTest, AClipboardHeldForMoreThanASecondStays) {
  // The clock moves when the cleanup sleeps, so the holder lets go at 700 ms because the cleanup
  // waits and tries again. At 1500 ms it outlasts the attempts, and the clipboard goes to the left
  // list instead.
  desktop_.set_clipboard(1, std::chrono::milliseconds(700));
  EXPECT_TRUE(clean().clipboard);
  desktop_.set_clipboard(1, std::chrono::milliseconds(1500));
  const protocol::Cleaned held = clean();
  EXPECT_FALSE(held.clipboard);
  EXPECT_THAT(held.left,
              ElementsAre("the clipboard stays as the run left it: another program holds it (Access is "
                          "denied. (os error 5))"));
}

TEST_F(CleanDesktopTest, ReleasesHeldKeysAndButtons) {
  input_.set_down(0xA0, true);  // both Shift keys
  input_.set_down(0xA1, true);
  input_.set_down(0xA5, true);  // right Alt
  input_.set_down(0x05, true);  // first side button
  input_.set_down(0x02, true);
  // A stuck button stays down even after its release was sent.
  input_.set_stuck(0x02);
  const protocol::Cleaned cleaned = clean();
  // The two Shift keys share one entry. The order is the cleanup's own: the right button comes
  // before the side button, although the test pressed them the other way round. The stuck button
  // appears both here and among what is left.
  EXPECT_THAT(cleaned.released,
              ElementsAre("Shift", "Alt", "the right mouse button", "the first side mouse button"));
  EXPECT_THAT(cleaned.left, ElementsAre("the right mouse button stays held"));
  const auto batches = input_.batches();
  // There are at least five batches, one for each held key or button: two for Shift, then Alt, the
  // right button and the side button. The count is a lower bound, as other input may follow.
  ASSERT_GE(batches.size(), 5u);
  using platform::InputEvent;
  // Flag 2 marks a key release. It names the left Shift key itself, not Shift in general.
  EXPECT_EQ(batches[0], (std::vector<InputEvent>{{.kind = InputEvent::Kind::Key, .flags = 2, .vk = 0xA0}}));
  // Another key is pressed and released before Alt goes up. Windows opens the menu of the active
  // window when Alt is released with no other key in between. Flags 3 add the extended key mark,
  // which tells right Alt from left Alt.
  EXPECT_EQ(batches[2], (std::vector<InputEvent>{{.kind = InputEvent::Kind::Key, .vk = 0xE8},
                                                 {.kind = InputEvent::Kind::Key, .flags = 2, .vk = 0xE8},
                                                 {.kind = InputEvent::Kind::Key, .flags = 3, .vk = 0xA5}}));
  // This releases a side button, and the mouse data says which of the two it is.
  EXPECT_EQ(batches[4],
            (std::vector<InputEvent>{{.kind = InputEvent::Kind::Mouse, .mouse_data = 1, .flags = 0x100}}));
  EXPECT_EQ(clock_.monotonic_now() - time::MonotonicInstant(), std::chrono::milliseconds(50))
      << "the cleanup pauses once after releasing what is held";
}

TEST_F(CleanDesktopTest, ParksThePointerAtTheWorkAreasCorner) {
  (void)clean();
  const auto& log = input_.log();
  ASSERT_FALSE(log.empty());
  // The move is the last step in the log, so no later input of the cleanup follows it.
  EXPECT_EQ(log.back(), platform::FakeInputDevice::Step(platform::FakeInputDevice::CursorMove{1918, 1038}));
}

TEST_F(CleanDesktopTest, SkipsInputOnTheSecureDesktopAndKeepsTheBaseline) {
  input_.set_down(0xA0, true);
  // The secure desktop is reported as left over, and anything left over keeps the baseline from
  // being replaced. No key, button or pointer event is sent.
  const protocol::Cleaned secure = clean(std::nullopt, {}, SessionUse::SecureDesktop);
  EXPECT_THAT(secure.left,
              ElementsAre("the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)"));
  EXPECT_TRUE(input_.log().empty());
  EXPECT_EQ(state_.take_baseline(), std::nullopt);

  // A locked or disconnected session skips the input as well, but this is not reported as left.
  // The cleanup therefore counts as complete and stores a new baseline.
  const protocol::Cleaned locked = clean(std::nullopt, {}, SessionUse::LockedOrDisconnected);
  EXPECT_THAT(locked.left, IsEmpty());
  EXPECT_TRUE(input_.log().empty());
  EXPECT_NE(state_.take_baseline(), std::nullopt);
  EXPECT_TRUE(state_.cleanup_ran());
}

TEST_F(CleanDesktopTest, AByteIdenticalCopyOfTheWorkerIsTheWorker) {
  desktop_.set_file("C:\\Tavolin\\tavolin-agent.exe", "MZ the agent");
  desktop_.set_file("D:\\copy\\tavolin-agent.exe", "MZ the agent");
  // As long as the other two contents, 12 characters, so comparing sizes would not tell this file
  // from the worker's.
  desktop_.set_file("E:\\other\\tavolin-agent.exe", "MZ another!!");
  add_process("tavolin-agent.exe", "D:\\copy\\tavolin-agent.exe", 7, 2000);
  add_process("tavolin-agent.exe", "E:\\other\\tavolin-agent.exe", 8, 2000);
  desktop_.add_window({"Tray", "copy", 11, 7, true});
  desktop_.add_window({"Tray", "other", 12, 8, true});
  const protocol::Cleaned cleaned = clean(1000);
  // Process 7 runs a copy with the same content and is kept as a worker, while process 8 shares
  // just the file name and is ended.
  EXPECT_THAT(cleaned.ended, ElementsAre("tavolin-agent.exe (8)"));
  // Both files were read once and the answer is remembered.
  const int reads = desktop_.file_reads();
  (void)clean(1000);
  EXPECT_EQ(desktop_.file_reads(), reads);
}

TEST_F(CleanDesktopTest, WithoutTheWorkersOwnUserNothingIsTouched) {
  // With no known user, no process can be matched to the worker's account. The app and its window
  // stay, although the limit of 1 would cover them.
  processes_.set_current_user(std::nullopt);
  add_process("app.exe", "C:\\Apps\\app.exe", 7, 2000);
  desktop_.add_window({"App", "App", 11, 7, true});
  const protocol::Cleaned cleaned = clean(1);
  EXPECT_THAT(cleaned.ended, IsEmpty());
  EXPECT_THAT(cleaned.closed, IsEmpty());
}

TEST(LockKeyBits, ReadsTheStoredNumber) {
  struct Case {
    std::string setting;
    unsigned bits;
  };
  // The three lowest bits count: 2147483650 is 2 to the power of 31 plus 2 and gives 2. Spaces
  // around the number and a plus sign are accepted; a minus sign, hex or trailing letters give 0.
  // The largest 64-bit number gives 7, and one more overflows and gives 0.
  const Case cases[] = {{"2", 2},
                        {" +7 ", 7},
                        {"2147483650", 2},
                        {"", 0},
                        {"+", 0},
                        {"-", 0},
                        {"-2", 0},
                        {"2x", 0},
                        {"0x2", 0},
                        {"18446744073709551615", 7},
                        {"18446744073709551616", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(lock_key_bits(c.setting), c.bits);
  }
}

TEST_F(CleanDesktopTest, SetsTheLockKeysBackToTheAccountsSetting) {
  // The setting 2 asks for Num Lock on and Caps Lock off, the opposite of the state set below.
  desktop_.set_initial_keyboard_indicators("2");
  input_.set_toggled(0x14, true);  // Caps Lock on, Num Lock off
  const protocol::Cleaned cleaned = clean();
  EXPECT_THAT(cleaned.toggled, ElementsAre("Caps Lock off", "Num Lock on"));
  using platform::InputEvent;
  const auto batches = input_.batches();
  ASSERT_EQ(batches.size(), 2u);
  // Num Lock is sent as an extended key, so the press has flag 1 and the release has flags 3.
  EXPECT_EQ(batches[1], (std::vector<InputEvent>{{.kind = InputEvent::Kind::Key, .flags = 1, .vk = 0x90},
                                                 {.kind = InputEvent::Kind::Key, .flags = 3, .vk = 0x90}}));
  // A missing setting counts as 0, so the Num Lock that the first cleanup switched on goes off
  // again. Caps Lock is already off and is not mentioned.
  desktop_.set_initial_keyboard_indicators(std::nullopt);
  EXPECT_THAT(clean().toggled, ElementsAre("Num Lock off"));
}

TEST(LayoutName, WritesTheLanguageAloneWhenBothHalvesAgree) {
  EXPECT_EQ(layout_name(0x04090409), "00000409");
  // The halves F002 and 0409 differ, so the whole value is written.
  EXPECT_EQ(layout_name(0xF0020409), "F0020409");
  // The upper 32 bits are dropped before the halves are compared.
  EXPECT_EQ(layout_name(0xFFFFFFFF04070407ULL), "00000407");
  // Just the low half, 0409, is the language; the part in front of it does not matter.
  EXPECT_EQ(preload_language("d0010409"), 0x0409);
  // The explicit length of 11 keeps the two trailing NUL characters in the string. They and the
  // leading space are ignored when the number is read.
  EXPECT_EQ(preload_language(std::string(" 00000407\0\0", 11)), 0x0407);
  EXPECT_EQ(preload_language("0000040g"), std::nullopt);
  EXPECT_EQ(preload_language("+"), std::nullopt);
  EXPECT_EQ(preload_language("-409"), std::nullopt);
}

TEST_F(CleanDesktopTest, UnloadsForeignLayoutsAndMakesTheDefaultCurrent) {
  // The account has 0409 and 0407; the run loaded 040C and made it current.
  desktop_.set_layouts(0x04090409, {"00000409", "00000407", "zz"},
                       {0x04090409, 0xF0020409, 0x040C040C, 0x04070407}, 0x040C040C);
  const protocol::Cleaned cleaned = clean();
  EXPECT_THAT(cleaned.unloaded, ElementsAre("0000040C"));
  EXPECT_EQ(cleaned.layout, "00000409");
  EXPECT_THAT(desktop_.unloaded(), ElementsAre(0x040C040C));
  EXPECT_THAT(cleaned.kept, IsEmpty());

  // Already the default: nothing to report.
  EXPECT_EQ(clean().layout, std::nullopt);
  // No activation was asked for in either call: the default became current through the unloading
  // alone.
  EXPECT_EQ(desktop_.activations(), 0);
}

TEST_F(CleanDesktopTest, ALayoutThatStaysIsKeptWhenItIsTheAccountsOwn) {
  desktop_.set_activation_works(false);
  // The default is 0409, but 0407 is current and the switch to the default fails. Since 0407 is in
  // the account's list, this goes to kept and not to left.
  desktop_.set_layouts(0x04090409, {"00000407"}, {0x04090409, 0x04070407}, 0x04070407);
  const protocol::Cleaned own = clean();
  EXPECT_THAT(own.kept,
              ElementsAre("the keyboard layout stays 00000407, one of the account's own (the next app "
                          "starts with 00000409)"));
  EXPECT_THAT(own.left, IsEmpty());

  // A foreign layout that is current but cannot be unloaded (not in the session's list).
  desktop_.set_layouts(0x04090409, {}, {0x04090409}, 0x040C040C);
  const protocol::Cleaned foreign = clean();
  EXPECT_THAT(foreign.left, ElementsAre("the keyboard layout stays 0000040C"));
}

TEST_F(CleanDesktopTest, WaitsForTheDefaultLayoutAfterUnloading) {
  desktop_.set_layouts(0x04090409, {"00000409"}, {0x040C040C, 0x04090409}, 0x040C040C);
  desktop_.set_activation_works(false);
  // The default becomes current 100 ms after the unloading, and asking for it would not work. The
  // cleanup has to wait and look again, which also moves the clock.
  desktop_.settle_layout_after(0x04090409, std::chrono::milliseconds(100));
  const protocol::Cleaned cleaned = clean();
  EXPECT_EQ(cleaned.layout, "00000409");
  EXPECT_EQ(desktop_.activations(), 0);
}

TEST(AlignAppLayout, SwitchesOnlyAfterACleanup) {
  const time::ManualClock clock{time::Timestamp()};
  platform::FakeCleanupDesktop desktop{clock};
  desktop.set_window_layout(5, 0x040C040C);
  std::vector<std::string> lines;
  const auto write = [&](const std::string& line) { lines.push_back(line); };
  // The second argument says whether a cleanup has run. Without one the app's layout is not the
  // cleanup's business and stays as it is.
  EXPECT_EQ(align_app_layout(desktop, false, 5, write), std::nullopt);
  EXPECT_EQ(desktop.window_layout(5), 0x040C040Cu);
  // The result names the layout the window had before the switch.
  EXPECT_EQ(align_app_layout(desktop, true, 5, write), "0000040C");
  EXPECT_EQ(desktop.window_layout(5), 0x04090409u);
  EXPECT_THAT(lines, ElementsAre("cleanup: the app's keyboard layout 0000040C switched to 00000409"));
  // The window already has the default, so there is nothing to switch.
  EXPECT_EQ(align_app_layout(desktop, true, 5, write), std::nullopt);
}

}  // namespace
}  // namespace tav::desktop::cleanup
