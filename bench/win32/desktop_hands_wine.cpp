// Times the desktop worker's hands and eyes through the real Win32 layer: a capture of the whole
// virtual screen to PNG and to a live JPEG frame, 100 typed characters until the test app's edit
// box holds them all, and a cleanup with nothing to do. Prints the median and the worst of each.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/text/utf16_win32.h"
#include "base/time/clock.h"
#include "desktop/capture/screenshot.h"
#include "desktop/cleanup/clean_desktop.h"
#include "desktop/input/synthetic_input.h"
#include "platform/worker_desktop.h"
#include "test_app_start.h"
#include "testing/win32/app_controls.h"

namespace {

using namespace tav;
using Clock = std::chrono::steady_clock;
using tav::testing::win32::AppControl;
using tav::testing::win32::control_text;
using tav::testing::win32::find_control;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void report(const char* what, std::vector<double> times, double goal_ms) {
  std::sort(times.begin(), times.end());
  std::printf("%-44s median %7.2f ms  worst %7.2f ms  (goal %.0f ms, %zu runs)\n", what,
              times[times.size() / 2], times.back(), goal_ms, times.size());
}

void time_runs(const char* what, int runs, double goal_ms, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int index = 0; index < runs; ++index) {
    const auto start = Clock::now();
    if (!run()) {
      std::printf("%-44s failed\n", what);
      return;
    }
    times.push_back(elapsed_ms(start));
  }
  report(what, times, goal_ms);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ScreenCapture& screen = platform::system_screen_capture();
  const Rect desk = screen.virtual_screen();
  std::printf("virtual screen %dx%d\n", desk.width, desk.height);
  time_runs("capture to PNG", 10, 30, [&] {
    auto picture = desktop::capture::capture_area(screen, desk);
    return picture && desktop::capture::encode_screenshot(screen, picture.value(), std::nullopt).has_value();
  });
  time_runs("capture to a JPEG frame (full width, q 60)", 10, 15, [&] {
    auto picture = desktop::capture::capture_area(screen, desk);
    return picture && desktop::capture::encode_frame(screen, picture.value(), 0, 60).has_value();
  });
  time_runs("capture to a JPEG frame (1280 wide, q 60)", 10, 15, [&] {
    auto picture = desktop::capture::capture_area(screen, desk);
    return picture && desktop::capture::encode_frame(screen, picture.value(), 1280, 60).has_value();
  });
  time_runs("capture alone", 10, 0, [&] { return desktop::capture::capture_area(screen, desk).has_value(); });

  desktop::cleanup::CleanupState state;
  desktop::cleanup::CleanupServices services{platform::system_process_table(),
                                             platform::system_cleanup_desktop(),
                                             platform::system_input_device(),
                                             state,
                                             time::system_clock(),
                                             {}};
  (void)desktop::cleanup::clean_desktop(services, std::nullopt, {}, desktop::cleanup::SessionUse::Usable);
  time_runs("cleanup with nothing to do", 10, 50, [&] {
    return desktop::cleanup::clean_desktop(services, std::nullopt, {}, desktop::cleanup::SessionUse::Usable)
        .left.empty();
  });

  if (argc < 2) return 0;
  auto started = bench::start_test_app(argv[1]);
  if (!started) {
    std::printf("cannot start %s\n", argv[1]);
    return 1;
  }
  const platform::TopWindow window = started->window;
  const AppControl edit = find_control(window.handle, "Edit").value_or(AppControl{});
  platform::system_worker_desktop().force_foreground(window.handle);
  platform::InputDevice& device = platform::system_input_device();
  const time::Clock& clock = time::system_clock();
  (void)desktop::input::click_at(device, clock, centre(edit.bounds), 1, desktop::protocol::MouseButton::Left);
  const std::string hundred(100, 'x');
  std::vector<double> delivered;
  for (int run = 0; run < 5; ++run) {
    // Home, then Shift+End selects what the last run typed; Delete removes it.
    (void)desktop::input::press_keys(device, clock, "home");
    (void)desktop::input::press_keys(device, clock, "shift+end");
    (void)desktop::input::press_keys(device, clock, "delete");
    for (int wait = 0; wait < 1000 && !control_text(edit.id).empty(); ++wait) ::Sleep(1);
    const auto start = Clock::now();
    const auto typed = desktop::input::type_text(device, clock, hundred);
    if (!typed) {
      std::printf("typing failed: %s\n", typed.error().text().c_str());
      break;
    }
    while (control_text(edit.id).size() < hundred.size() && elapsed_ms(start) < 5000) ::Sleep(0);
    delivered.push_back(elapsed_ms(start));
  }
  if (!delivered.empty()) report("100 typed characters until all arrived", delivered, 50);
  std::printf("edit %llu holds %zu characters\n", static_cast<unsigned long long>(edit.id),
              control_text(edit.id).size());
  bench::end_test_app(*started);
  return 0;
}
