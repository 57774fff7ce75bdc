// The costs of the SAP GUI path that have a budget:
//   - a find in a session of 2,000 components: at most 20 ms (connect, walk every window, search;
//     the target is the last component in tree order, so the whole tree is read and searched);
//   - reading a 100 × 10 grid: at most 200 ms.
// On Linux the session is the scripted fake (the layer's own work without COM); in the Windows
// build (run under wine) the same session is also served through the COM stand-in registered in
// the running object table, so every property read is a real GetIDsOfNames and Invoke: once from
// this process, and once from the stand-in program (tests/desktop/sap/standin_main.cpp), so that
// every call crosses processes as it does to SAP GUI.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop/sap/sap_handles.h"
#include "desktop/sap/sap_model.h"
#include "desktop/sap/sap_scenario.h"
#include "desktop/sap/sap_table.h"
#include "desktop/sap/sap_tree.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "platform/sap_scripting.h"

#ifdef _WIN32
#include <objbase.h>

#include "testing/win32/sap_standin.h"
#endif

namespace {

using namespace tav;
using namespace tav::desktop;
using Clock = std::chrono::steady_clock;

constexpr int kBenchRuns = 30;

template <typename Work>
double median_ms(Work&& work, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void bench_path(const char* label, platform::SapScripting& scripting, int runs = kBenchRuns) {
  sap::SapHandleTable table;
  std::size_t components = 0;
  const auto session = sap::connect_sap_session(scripting);
  if (!session) {
    std::printf("%s: no session\n", label);
    return;
  }
  for (const auto& window : sap::sap_session_windows(*session)) {
    const auto count = [&](const auto& self, const sap::SapComponent& component) -> void {
      ++components;
      for (const auto& child : component.children) self(self, child);
    };
    count(count, window);
  }
  bool found = false;
  const double find_ms = median_ms(
      [&] {
        found = sap::find_sap_element(scripting, table, protocol::Query{.role = "button", .name = "Target"})
                    .has_value();
      },
      runs);
  std::size_t rows = 0;
  const double table_ms = median_ms(
      [&] {
        const auto read = sap::read_sap_table(scripting, protocol::Query{.role = "grid"});
        rows = read ? read->rows.size() : 0;
      },
      runs);
  std::printf("%s: find in %zu components: %.2f ms (goal 20 ms, found: %s)\n", label, components, find_ms,
              found ? "yes" : "no");
  std::printf("%s: read a %zu x 10 grid: %.2f ms (goal 200 ms)\n", label, rows, table_ms);
}

void bench_search_only(const platform::FakeSapObjectPtr& entry) {
  platform::FakeSapScripting scripting;
  scripting.entry = entry;
  const auto session = sap::connect_sap_session(scripting);
  const auto windows = sap::sap_session_windows(*session);
  bool found = false;
  const double ms = median_ms(
      [&] {
        found =
            sap::search_sap_windows(windows, protocol::Query{.role = "button", .name = "Target"}).has_value();
      },
      kBenchRuns);
  std::printf("matching alone (tree already read): %.3f ms (found: %s)\n", ms, found ? "yes" : "no");
}

}  // namespace

int main() {
  const auto entry = desktop::testing::sap_bench_entry();
  platform::FakeSapScripting fake;
  fake.entry = entry;
  bench_path("scripted fake", fake);
  bench_search_only(entry);
#ifdef _WIN32
  if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const auto scripting = platform::system_sap_scripting();
  {
    const tav::testing::win32::SapStandInRegistration registration(entry);
    if (!registration.registered()) {
      std::printf("COM: the stand-in could not be registered (0x%08lx)\n",
                  static_cast<unsigned long>(registration.result()));
    } else {
      bench_path("COM, stand-in in this process", *scripting);
    }
  }
  {
    // The stand-in program lies in the tests' folder beside this one.
    tav::testing::win32::SapStandInProcess standin(
        tav::testing::win32::SapStandInProcess::beside_this_program(L"..\\tests\\"), L"bench");
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (standin.running() && !scripting->running_sap_gui() && Clock::now() < deadline) ::Sleep(10);
    if (standin.running() && scripting->running_sap_gui()) {
      // Every call crosses processes: a few runs tell the figure.
      bench_path("COM, stand-in in another process", *scripting, 3);
    } else {
      std::printf("COM across processes: the stand-in program did not register\n");
    }
  }
  ::CoUninitialize();
#endif
  return 0;
}
