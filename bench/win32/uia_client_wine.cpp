// Times the UI Automation client through COM against the test app's window, under wine 10 (or on
// Windows): starting the client, reading a window element's name, control type and rectangle,
// and one idle poll of the recorder on the real client and the real screen (the app in front, no
// key down), whose goal is 1% of a core at one poll every 25 ms, 250 µs of CPU a poll. Wine makes
// no property condition and caches no subtree, so the find and the snapshot are timed on the fake
// tree only (desktop_element_bench). Run by hand: uia_client_wine.exe <path of tav_test_app.exe>.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/text/utf16_win32.h"
#include "desktop/element/client.h"
#include "desktop/record/console_tools.h"
#include "platform/console_screen.h"
#include "platform/worker_desktop.h"
#include "test_app_start.h"

namespace {

using namespace tav;
using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The CPU time of this process so far (user and kernel), in milliseconds.
double process_cpu_ms() {
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

void time_runs(const char* what, int runs, double goal_ms, const std::function<bool()>& run) {
  std::vector<double> times;
  const double cpu_before = process_cpu_ms();
  for (int index = 0; index < runs; ++index) {
    const auto start = Clock::now();
    if (!run()) {
      std::printf("%-44s failed\n", what);
      return;
    }
    times.push_back(elapsed_ms(start));
  }
  const double cpu_each = (process_cpu_ms() - cpu_before) / runs;
  std::sort(times.begin(), times.end());
  std::printf("%-44s median %8.3f ms  worst %8.3f ms  CPU %8.3f ms each  (goal %.2f ms, %d runs)\n", what,
              times[times.size() / 2], times.back(), cpu_each, goal_ms, runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: uia_client_wine.exe <path of tav_test_app.exe>\n");
    return 2;
  }
  platform::ConsoleScreen& screen = platform::system_console_screen();
  screen.prepare();
  auto started = bench::start_test_app(argv[1]);
  if (!started) {
    std::printf("cannot start %s\n", argv[1]);
    return 1;
  }
  const platform::TopWindow window = started->window;
  platform::system_worker_desktop().force_foreground(window.handle);

  time_runs("start the client", 20, 0, [] { return static_cast<bool>(desktop::uia::uia_new()); });
  auto automation = desktop::uia::uia_new();
  if (!automation) {
    std::printf("the client does not start: %s\n", automation.error().text.c_str());
    return 1;
  }
  desktop::uia::UiaClient client(std::move(automation).value());
  time_runs("window element: name, control type, rectangle", 200, 0, [&] {
    auto element = client.automation().element_from_handle(window.handle);
    if (!element || !element.value()) return false;
    return desktop::uia::current_text(*element.value(), desktop::uia::property::kName).has_value() &&
           desktop::uia::current_int(*element.value(), desktop::uia::property::kControlType).has_value() &&
           static_cast<bool>(element.value()->current(desktop::uia::property::kBoundingRectangle));
  });

  std::atomic<bool> stop{false};
  desktop::record::ConsoleTools tools{
      screen, platform::system_worker_desktop(), time::system_clock(), stop, {}, {}};
  auto desk = desktop::record::console_desk(tools);
  auto record_screen = desktop::record::console_record_screen(screen);
  desktop::record::Recorder recorder(client, *desk, *record_screen,
                                     desktop::record::RecordOptions{"Tavolin test app", "", ""});
  std::string lines;
  recorder.poll(lines);
  time_runs("recorder poll, nothing happening", 400, 0.25, [&] {
    recorder.poll(lines);
    return true;
  });
  bench::end_test_app(*started);
  return 0;
}
