// The desktop worker's Win32 facilities against the test app's window, under wine and Xvfb: start a
// program, find its window and its facts, bring it to the front, close it; the tray thread's window
// comes up and goes again; the app sources split and expand as Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/app_sources.h"
#include "platform/desktop_platform.h"
#include "platform/tray_window.h"
#include "platform/worker_desktop.h"
#include "testing/eventually.h"
#include "testing/win32/test_app.h"

namespace tav::platform {
namespace {

using tav::testing::eventually;

// Returns the first top-level window that has both this process id and the test app's class, since
// a process may own other windows too. A handle without facts is skipped, because a window can
// vanish between the listing and the query.
std::optional<TopWindow> window_of(WorkerDesktop& desktop, std::uint32_t pid) {
  for (const WindowId handle : desktop.top_level_windows()) {
    auto facts = desktop.window_info(handle);
    if (facts && facts->process_id == pid && facts->class_name == "TavolinTestApp") return facts;
  }
  return std::nullopt;
}

TEST(WorkerDesktopSmoke, StartsFindsForegroundsAndClosesAnAppWindow) {
  WorkerDesktop& desktop = system_worker_desktop();
  auto pid = desktop.start_program(tav::testing::win32::test_app_path(), {"window"}, std::nullopt);
  ASSERT_TRUE(pid) << pid.error().text();
  std::optional<TopWindow> window;
  // The process id is known before the window exists, so the search is repeated. Each try stores
  // its result in window, and the successful one is what the rest of the test uses.
  ASSERT_TRUE(eventually([&] { return (window = window_of(desktop, pid.value())).has_value(); }));
  EXPECT_EQ(window->title, "Tavolin test app");
  EXPECT_TRUE(window->process_path.ends_with("tav_test_app.exe")) << window->process_path;
  EXPECT_GT(window->bounds.width, 0);
  EXPECT_FALSE(window->app_user_model_id);
  EXPECT_FALSE(window->minimised);
  desktop.force_foreground(window->handle);
  EXPECT_TRUE(eventually([&] { return desktop.foreground_window() == window->handle; }));
  EXPECT_GT(desktop.virtual_screen().width, 0);
  desktop.post_close(window->handle);
  // post_close only posts the request and does not wait for the app. The window counts as closed
  // once its handle no longer yields any facts.
  EXPECT_TRUE(eventually([&] { return !desktop.window_info(window->handle); }));
  auto missing = desktop.start_program("C:\\nowhere\\missing.exe", {}, std::nullopt);
  ASSERT_FALSE(missing);
  // Code 2 is a missing file and code 3 a missing folder. Here both are missing, so either answer
  // is accepted.
  EXPECT_TRUE(missing.error().text().ends_with("(os error 2)") ||
              missing.error().text().ends_with("(os error 3)"))
      << missing.error().text();
}

// Counts the refreshes and answers the other events with as little as possible.
class CountingTrayEvents final : public TrayEvents {
 public:
  // Atomic because the test reads it while the tray's thread may be raising it.
  std::atomic<int> refreshes{0};
  std::string tooltip_text() override { return "Tavolin tests: idle"; }
  std::vector<TrayMenuEntry> menu_entries() override { return {}; }
  void on_refresh() override { ++refreshes; }
  void on_session_change(std::uint32_t /*code*/) override {}
  void on_menu_choice(std::uint32_t /*id*/) override {}
  void on_input(bool /*mouse*/, bool /*injected*/, std::uint64_t /*message*/,
                std::uint32_t /*flags*/) override {}
  void on_hooks_failed(const std::string& /*text*/) override {}
};

TEST(TrayWindowSmoke, TheWorkerWindowComesUpAndGoesOnItsThread) {
  // Declared before the tray starts and alive until after destroy, since the tray calls back into
  // it in between.
  CountingTrayEvents events;
  TrayWindow& tray = system_tray_window();
  ASSERT_TRUE(tray.start(events));
  ASSERT_TRUE(eventually([&] { return tray.exists(); }));
  // By the time the window is reported as existing, at least one refresh must already have been
  // delivered. More are allowed.
  EXPECT_GE(events.refreshes.load(), 1);
  EXPECT_NE(::FindWindowW(L"TavolinDesktopWorker", L"Tavolin desktop worker"), nullptr);
  tray.post_set_hooks(true);
  tray.post_update();
  tray.post_set_hooks(false);
  // exists() must be false as soon as destroy returns, whereas the system's own view of the window
  // is polled below.
  tray.destroy();
  EXPECT_FALSE(tray.exists());
  EXPECT_TRUE(eventually([] { return ::FindWindowW(L"TavolinDesktopWorker", nullptr) == nullptr; }));
}

TEST(AppSourcesSmoke, SplitsExpandsAndChecksPathsAsWindowsDoes) {
  AppSources& sources = system_app_sources();
  // The quotes keep the blank inside the first argument and are themselves removed, so the line
  // splits into two arguments, not three.
  EXPECT_EQ(sources.split_arguments("\"C:\\my folder\" -x"),
            (std::vector<std::string>{"C:\\my folder", "-x"}));
  const std::string root = sources.expand_env("%SystemRoot%");
  EXPECT_FALSE(root.empty());
  // A name that was not expanded would keep its percent signs, so finding none shows that the
  // variable was replaced. The result is then used as a folder that must exist.
  EXPECT_EQ(root.find('%'), std::string::npos);
  EXPECT_TRUE(sources.is_file(tav::testing::win32::test_app_path()));
  EXPECT_FALSE(sources.is_folder(tav::testing::win32::test_app_path()));
  EXPECT_TRUE(sources.is_folder(root));
  // The test app yields no description, and that must come back as an empty result.
  EXPECT_FALSE(sources.file_description(tav::testing::win32::test_app_path()));
}

}  // namespace
}  // namespace tav::platform

namespace tav::platform {
namespace {

// Wine has no tscon.exe: the failure names the program it could not run.
TEST(TsconSmoke, AProgramThatCannotRunIsNamed) {
  auto moved = system_desktop_platform()->tscon_to_console(1);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().text().starts_with("running ")) << moved.error().text();
  // Only the end of the path is checked, because the Windows folder before it can differ. The
  // colon and blank show that the cause follows the program's name.
  EXPECT_NE(moved.error().text().find("\\System32\\tscon.exe: "), std::string::npos) << moved.error().text();
}

}  // namespace
}  // namespace tav::platform
