// The costs of the SAP GUI path that have a budget:
//   - a find in a session of 2,000 components: at most 20 ms (connect, walk every window, search;
//     the target is the last component in tree order, so the whole tree is read and searched);
//   - reading a 100 × 10 grid: at most 200 ms.
// On Linux the session is the scripted fake (the layer's own work without COM); in the Windows
// build (run under wine) the same session is also served through the COM stand-in registered in
// the running object table, so every property read is a real GetIDsOfNames and Invoke.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktop/sap/sap_handles.h"
#include "desktop/sap/sap_model.h"
#include "desktop/sap/sap_table.h"
#include "desktop/sap/sap_tree.h"
#include "platform/fake_sap_scripting.h"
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

// A main window of 2,000 components: 20 groups of labels and fields, a grid, and the button
// that the find looks for last in tree order.
platform::FakeSapObjectPtr bench_session() {
  using namespace platform;
  auto window =
      fake_sap_component("/app/con[0]/ses[0]/wnd[0]", "GuiMainWindow", "wnd[0]", "Bench", {0, 0, 1024, 768});
  auto area =
      fake_sap_add(window, fake_sap_component("/app/con[0]/ses[0]/wnd[0]/usr", "GuiUserArea", "usr", ""));
  int made = 2;
  for (int group = 0; group < 20; ++group) {
    const std::string group_id = "/app/con[0]/ses[0]/wnd[0]/usr/box" + std::to_string(group);
    auto box = fake_sap_add(area, fake_sap_component(group_id, "GuiBox", "box" + std::to_string(group), ""));
    ++made;
    for (int i = 0; i < 99 && made < 1998; ++i, ++made) {
      const std::string name = (i % 2 == 0 ? "lbl" : "txt") + std::to_string(group * 100 + i);
      if (i % 2 == 0) {
        fake_sap_add(box, fake_sap_component(group_id + "/" + name, "GuiLabel", name, "Label " + name));
      } else {
        fake_sap_add(box, fake_sap_text_field(group_id + "/" + name, name, "value " + name));
      }
    }
  }
  std::vector<std::string> columns;
  std::vector<std::string> titles;
  for (int c = 0; c < 10; ++c) {
    columns.push_back("COL" + std::to_string(c));
    titles.push_back("Column " + std::to_string(c));
  }
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 100; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 10; ++c) row.push_back("cell " + std::to_string(r) + "/" + std::to_string(c));
    rows.push_back(std::move(row));
  }
  fake_sap_add(area, fake_sap_grid("/app/con[0]/ses[0]/wnd[0]/usr/grid", "grid", columns, titles, rows));
  fake_sap_add(area, fake_sap_button("/app/con[0]/ses[0]/wnd[0]/usr/btnTARGET", "btnTARGET", "Target"));
  return fake_sap_entry({{fake_sap_session({window})}});
}

template <typename Work>
double median_ms(Work&& work) {
  std::vector<double> times;
  for (int run = 0; run < kBenchRuns; ++run) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void bench_path(const char* label, platform::SapScripting& scripting) {
  SapHandleTable table;
  std::size_t components = 0;
  const auto session = connect_sap_session(scripting);
  if (!session) {
    std::printf("%s: no session\n", label);
    return;
  }
  for (const auto& window : sap_session_windows(*session)) {
    const auto count = [&](const auto& self, const SapComponent& component) -> void {
      ++components;
      for (const auto& child : component.children) self(self, child);
    };
    count(count, window);
  }
  bool found = false;
  const double find_ms = median_ms([&] {
    found = find_sap_element(scripting, table, Query{.role = "button", .name = "Target"}).has_value();
  });
  std::size_t rows = 0;
  const double table_ms = median_ms([&] {
    const auto read = read_sap_table(scripting, Query{.role = "grid"});
    rows = read ? read->rows.size() : 0;
  });
  std::printf("%s: find in %zu components: %.2f ms (goal 20 ms, found: %s)\n", label, components, find_ms,
              found ? "yes" : "no");
  std::printf("%s: read a %zu x 10 grid: %.2f ms (goal 200 ms)\n", label, rows, table_ms);
}

void bench_search_only(const platform::FakeSapObjectPtr& entry) {
  platform::FakeSapScripting scripting;
  scripting.entry = entry;
  const auto session = connect_sap_session(scripting);
  const auto windows = sap_session_windows(*session);
  bool found = false;
  const double ms = median_ms(
      [&] { found = search_sap_windows(windows, Query{.role = "button", .name = "Target"}).has_value(); });
  std::printf("matching alone (tree already read): %.3f ms (found: %s)\n", ms, found ? "yes" : "no");
}

}  // namespace

int main() {
  const auto entry = bench_session();
  platform::FakeSapScripting fake;
  fake.entry = entry;
  bench_path("scripted fake", fake);
  bench_search_only(entry);
#ifdef _WIN32
  if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  {
    const testing::win32::SapStandInRegistration registration(entry);
    if (!registration.registered()) {
      std::printf("COM: the stand-in could not be registered (0x%08lx)\n",
                  static_cast<unsigned long>(registration.result()));
    } else {
      const auto scripting = platform::system_sap_scripting();
      bench_path("COM stand-in", *scripting);
    }
  }
  ::CoUninitialize();
#endif
  return 0;
}
