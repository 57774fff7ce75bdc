// The tray's texts and the watch of what interrupts a test.
#include "desktop/worker/signals.h"

#include <gtest/gtest.h>

#include "desktop/worker/worker_fakes.h"

namespace tav::desktop::worker {
namespace {

using testing::FakeWorker;

TEST(TraySignals, TooltipFollowsStatusNoticePauseAndWatch) {
  FakeWorker worker;
  WorkerSignals& signals = worker.signals;
  EXPECT_EQ(signals.tooltip_text(), "Tavolin tests: idle");
  signals.set_tray_notice(std::string("A live view shows this app"));
  EXPECT_EQ(signals.tooltip_text(), "A live view shows this app. Tavolin tests: idle");
  signals.set_tray_notice(std::nullopt);
  signals.tray_show_text("case in Notepad");
  signals.on_menu_choice(platform::kMenuPause);
  EXPECT_EQ(signals.tooltip_text(), "Tavolin tests: case in Notepad (paused)");
  signals.on_menu_choice(platform::kMenuPause);
  signals.begin_watch();
  EXPECT_EQ(signals.tooltip_text(),
            "A test is running: do not use the mouse or keyboard. Tavolin: case in Notepad");
  EXPECT_EQ(worker.tray.hook_posts, (std::vector<bool>{true}));
}

TEST(TraySignals, MenuOffersStopSharingOnlyWhenPaired) {
  FakeWorker worker;
  EXPECT_EQ(worker.signals.menu_entries().size(), 2u);
  WorkerSignals paired(
      worker.desktop, worker.clock, worker.tray, [](std::string_view) {}, true);
  const auto entries = paired.menu_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.back().text, "Stop sharing this desktop");
  worker.signals.on_menu_choice(platform::kMenuStopSharing);
  EXPECT_EQ(worker.lines.back(), "tavolin-agent: stop sharing this desktop");
}

TEST(TraySignals, TooltipUnitsAreCutAt127) {
  EXPECT_EQ(platform::tooltip_units(std::string(200, 'a')).size(), 127u);
  // A pair that would straddle the cut loses its second half.
  const std::u16string cut = platform::tooltip_units(std::string(126, 'a') + "\U0001F600");
  ASSERT_EQ(cut.size(), 127u);
  EXPECT_EQ(cut.back(), 0xD83D);
}

TEST(Watch, StateLinesOnlyOnChangesAndPausedIsRecorded) {
  FakeWorker worker;
  worker.signals.refresh_session_state();
  worker.signals.refresh_session_state();
  EXPECT_EQ(worker.lines, (std::vector<std::string>{"tavolin-agent: desktop active"}));
  worker.signals.begin_watch();
  const std::int64_t started = worker.unix_ms();
  worker.clock.advance(std::chrono::milliseconds(5));
  worker.signals.on_menu_choice(platform::kMenuPause);
  EXPECT_EQ(worker.lines.back(), "tavolin-agent: desktop paused");
  const auto list = worker.signals.end_watch();
  EXPECT_EQ(list, (std::vector<protocol::Interruption>{{protocol::Interrupt::Paused, started + 5}}));
  EXPECT_EQ(worker.lines.back(),
            "desktop watch: 0 injected and 0 physical input events; tests were paused on this desktop");
}

TEST(Watch, ALockedSessionIsRecordedOnceFromTheWatchStart) {
  FakeWorker worker;
  worker.desktop.set_session(1, {false, true});
  const std::int64_t started = worker.unix_ms();
  worker.signals.begin_watch();
  worker.signals.on_session_change(platform::kSessionLock);
  worker.clock.advance(std::chrono::milliseconds(10));
  worker.signals.on_session_change(platform::kSessionLock);
  const auto list = worker.signals.end_watch();
  EXPECT_EQ(list, (std::vector<protocol::Interruption>{{protocol::Interrupt::Locked, started}}));
}

TEST(Watch, InputCountsAndTheFirstPhysicalLine) {
  FakeWorker worker;
  worker.signals.begin_watch();
  EXPECT_TRUE(worker.signals.end_watch().empty());
  EXPECT_TRUE(worker.lines.empty() || worker.lines.back().starts_with("tavolin-agent: desktop"));
  worker.signals.begin_watch();
  worker.signals.on_input(true, true, 0x200, 1);
  EXPECT_TRUE(worker.signals.end_watch().empty());
  EXPECT_EQ(worker.lines.back(), "desktop watch: 1 injected and 0 physical input events; no interruption");
  worker.signals.begin_watch();
  worker.signals.on_input(false, false, 0x100, 0x20);
  worker.signals.on_input(false, false, 0x101, 0x80);
  EXPECT_EQ(worker.lines.back(),
            "desktop watch: physical input (keyboard message 0x100, flags 0x20) while a test runs");
  const auto list = worker.signals.end_watch();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].what, protocol::Interrupt::HumanInput);
  EXPECT_EQ(
      worker.lines.back(),
      "desktop watch: 0 injected and 2 physical input events; someone used the keyboard or mouse of the "
      "runner's session");
}

}  // namespace
}  // namespace tav::desktop::worker
