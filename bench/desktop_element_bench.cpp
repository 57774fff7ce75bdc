// The element layer over the fake tree: a find and a snapshot in a window of 3000 elements, and
// one idle poll of the recorder (a target window in front, the focus on a button, no key down).
// The goals are CPU time: a find at most 10 ms, a snapshot at most 50 ms, the recorder's 25 ms
// poll at most 1% of a core (250 µs of CPU per poll).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "desktop/element/client.h"
#include "desktop/element/search.h"
#include "desktop/element/snapshot.h"
#include "desktop/fakes/fake_automation.h"
#include "desktop/record/recorder.h"

namespace {

using namespace tav::desktop;
using namespace tav::desktop::uia;

struct World {
  std::unique_ptr<FakeAutomation> owned = std::make_unique<FakeAutomation>();
  FakeAutomation& automation = *owned;
  UiaClient client{std::move(owned)};
  tav::time::ManualClock clock{tav::time::Timestamp()};
  FakeDesk desk{automation, clock};
  std::vector<WindowInfo> windows;

  // 30 named panes of 10 groups of 9 controls (3031 elements with the window, the panes and the
  // groups): buttons, edits with values, check boxes and texts.
  World() {
    WindowInfo info{.title = "Orders",
                    .class_name = "AppWindow",
                    .process_path = "C:\\Apps\\orders.exe",
                    .handle = 1,
                    .bounds = {0, 0, 1600, 1200},
                    .process_id = 100};
    FakeNodeRef root = automation.add_window(info, FakeNode::make("window", "Orders"));
    int n = 0;
    for (int p = 0; p < 30; ++p) {
      FakeNodeRef pane = FakeNode::make("pane", "Section " + std::to_string(p))->at(0, p * 40, 1600, 40);
      for (int g = 0; g < 10; ++g) {
        FakeNodeRef group = FakeNode::make("group")->at(g * 160, p * 40, 160, 40);
        for (int c = 0; c < 9; ++c, ++n) {
          FakeNodeRef control;
          switch (c % 4) {
            case 0:
              control =
                  FakeNode::make("button", "Action " + std::to_string(n))->with_pattern(pattern::kInvoke);
              break;
            case 1:
              control =
                  FakeNode::make("edit", "Field " + std::to_string(n))->value("value " + std::to_string(n));
              break;
            case 2:
              control = FakeNode::make("checkbox", "Option " + std::to_string(n))->toggle(n % 2);
              break;
            default:
              control = FakeNode::make("text", "Label " + std::to_string(n));
              break;
          }
          group->add(control->at(g * 160 + c * 17, p * 40, 16, 20));
        }
        pane->add(group);
      }
      root->add(pane);
    }
    windows.push_back(info);
  }
};

void find_by_name(benchmark::State& state) {
  World world;
  protocol::Query query;
  query.role = "button";
  query.name = "action 2500";
  for (auto _ : state) {
    auto found = find_elements(world.client, query, world.windows, 0);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(find_by_name)->Unit(benchmark::kMillisecond);

void find_everything(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    auto found = find_elements(world.client, protocol::Query{}, world.windows, 0);
    // A search takes at most 2000 elements of one window.
    if (!found || found.value().size() != 2000) state.SkipWithError("not 2000 elements");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(find_everything)->Unit(benchmark::kMillisecond);

void snapshot(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    protocol::Node root = snapshot_windows(world.client, world.windows, "Orders");
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(snapshot)->Unit(benchmark::kMillisecond);

class IdleScreen : public record::RecordScreen {
 public:
  bool key_down(int) override { return false; }
  std::optional<tav::Point> cursor() override { return tav::Point{5, 5}; }
  std::uint64_t foreground_window() override { return 1; }
  std::uint32_t double_click_time_ms() override { return 500; }
  void handle_messages() override {}
};

void recorder_idle_poll(benchmark::State& state) {
  World world;
  (void)world.automation.element(world.automation.window(1).root->child(3)->child(2)->child(0))->set_focus();
  IdleScreen screen;
  record::Recorder recorder(world.client, world.desk, screen, record::RecordOptions{"orders", "", ""});
  std::string lines;
  for (auto _ : state) {
    recorder.poll(lines);
    lines.clear();
  }
}
BENCHMARK(recorder_idle_poll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
