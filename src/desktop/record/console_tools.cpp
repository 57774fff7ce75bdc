/*
 * Connects the desktop spy and the recorder to the person's console screen. Thin adapters forward
 * key, cursor, window and frame calls to `ConsoleTools`, while calls that would act on the desktop
 * fail or do nothing. Each command runs the shared start first, then builds its adapters on the
 * stack, bundles them with the stop flag and the SAP GUI lookup into an environment, and hands
 * over to `run_spy` or `run_record` until that returns.
 */
#include "desktop/record/console_tools.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "desktop/sap/sap_model.h"
#include "desktop/sap/sap_point.h"

namespace tav::desktop::record {
namespace {

// The kind is `Error` and not `Fail`, because no other state of the desktop would make the request
// work.
protocol::Failure does_not_act() {
  return protocol::Failure{protocol::FailureKind::Error,
                           "desktop spy and desktop record do not act on the desktop"};
}

// Window facts come from two sources: the details of a window from `tools.desktop`, the window at
// a point and its root from `tools.screen`. The desk keeps a reference, so the tools must outlive
// it.
class ConsoleDesk final : public uia::Desk {
 public:
  explicit ConsoleDesk(ConsoleTools& tools) : uia::Desk(tools.clock), tools_(tools) {}

  std::optional<uia::WindowInfo> window_info(std::uint64_t window) override {
    return tools_.desktop.window_info(window);
  }
  std::uint64_t root_window_at(Point point) override { return tools_.screen.root_window_at(point); }
  std::uint64_t root_of(std::uint64_t window) override { return tools_.screen.root_of(window); }
  uia::Outcome<void> focus_app_window(std::uint64_t /*window*/) override { return does_not_act(); }
  // This call has no result to carry a refusal, so it is dropped without a word.
  void set_foreground_window(std::uint64_t /*window*/) override {}
  // A caller sees no style bits set, whatever the window really has.
  std::uint32_t window_style(std::uint64_t /*window*/) override { return 0; }
  uia::Outcome<uia::WindowInfo> app_target_window() override { return does_not_act(); }
  uia::Outcome<void> click_at(Point /*point*/, std::uint32_t /*count*/,
                              protocol::MouseButton /*button*/) override {
    return does_not_act();
  }
  uia::Outcome<void> modifier_click(Point /*point*/, std::string_view /*modifier*/) override {
    return does_not_act();
  }
  uia::Outcome<void> press_keys(std::string_view /*chord*/) override { return does_not_act(); }
  uia::Outcome<void> type_text(std::string_view /*text*/) override { return does_not_act(); }
  uia::Outcome<void> wheel_at(Point /*point*/, protocol::WheelTurn /*turn*/) override {
    return does_not_act();
  }

 private:
  ConsoleTools& tools_;
};

class ConsoleSpyScreen final : public uia::SpyScreen {
 public:
  explicit ConsoleSpyScreen(platform::ConsoleScreen& screen) : screen_(screen) {}
  bool key_down(int virtual_key) override { return screen_.key_down(virtual_key); }
  std::optional<Point> cursor() override { return screen_.cursor(); }
  Result<void> copy_text(const std::string& text) override { return screen_.copy_text(text); }
  void show_frame(const Rect& rect) override { screen_.show_frame(rect); }
  void hide_frame() override { screen_.hide_frame(); }
  void handle_messages() override { screen_.handle_messages(); }

 private:
  platform::ConsoleScreen& screen_;
};

// It has no frame calls, which is why `record_command` has no frame to close at its end.
class ConsoleRecordScreen final : public RecordScreen {
 public:
  explicit ConsoleRecordScreen(platform::ConsoleScreen& screen) : screen_(screen) {}
  bool key_down(int virtual_key) override { return screen_.key_down(virtual_key); }
  std::optional<Point> cursor() override { return screen_.cursor(); }
  std::uint64_t foreground_window() override { return screen_.foreground_window(); }
  std::uint32_t double_click_time_ms() override { return screen_.double_click_time_ms(); }
  void handle_messages() override { screen_.handle_messages(); }

 private:
  platform::ConsoleScreen& screen_;
};

// The component under a point of a SAP GUI window, through SAP GUI Scripting.
uia::SapElementLookup sap_element_lookup(std::shared_ptr<platform::SapScripting> scripting) {
  // Without scripting the lookup itself is empty, instead of a function that finds nothing.
  // Otherwise the closure shares ownership and keeps the scripting object alive as long as the
  // lookup exists.
  if (!scripting) return {};
  return [scripting = std::move(scripting)](const uia::WindowInfo& window,
                                            Point point) -> std::optional<uia::SapElementAt> {
    // Tested first, so that points over other windows do not reach SAP GUI Scripting.
    if (!sap::is_sap_gui_window(window.class_name, window.process_path)) return std::nullopt;
    auto answer = sap::sap_component_at(*scripting, point);
    if (!answer) return std::nullopt;
    // Clamps instead of wrapping: with a 64-bit `size_t`, a count of 4294967296 becomes
    // 4294967295, where a plain cast would give 0.
    const auto count = [](std::size_t found) {
      return static_cast<std::uint32_t>(std::min<std::size_t>(found, UINT32_MAX));
    };
    // Only the description is moved out of the answer, so its counts can still be read here and
    // below. `count_within` stays empty when the answer has none.
    uia::SapElementAt at{std::move(answer->description), count(answer->count), std::nullopt};
    if (answer->count_within) at.count_within = count(*answer->count_within);
    return at;
  };
}

// The start both tools share: the thread prepared, whether desktop tests run here (asked before
// the stop handler goes in, as a person would see it), the console's events taken.
bool start_console_tool(ConsoleTools& tools) {
  tools.screen.prepare();
  const bool worker_window = tools.screen.worker_window_present();
  tools.screen.stop_on_console_events(tools.stop);
  return worker_window;
}

}  // namespace

// The desk refers to `tools`, so the caller must keep them alive as long as the desk.
std::unique_ptr<uia::Desk> console_desk(ConsoleTools& tools) { return std::make_unique<ConsoleDesk>(tools); }

std::unique_ptr<RecordScreen> console_record_screen(platform::ConsoleScreen& screen) {
  return std::make_unique<ConsoleRecordScreen>(screen);
}

// `automation` is a factory and not a finished client, so that it runs after `start_console_tool`
// has prepared this thread. Its result goes to `run_spy` unexamined.
int spy_command(const std::optional<std::string>& app, std::uint64_t interval_ms,
                const std::function<uia::Com<std::unique_ptr<uia::Automation>>()>& automation,
                ConsoleTools& tools) {
  const bool worker_window = start_console_tool(tools);
  ConsoleDesk desk(tools);
  ConsoleSpyScreen screen(tools.screen);
  uia::SpyEnvironment environment{desk, screen, tools.stop, worker_window, sap_element_lookup(tools.sap)};
  const int status =
      uia::run_spy(app, interval_ms, automation(), environment, uia::SpyOutput{tools.out, tools.err});
  // The frame is closed whatever status `run_spy` returned.
  tools.screen.close_frame();
  return status;
}

int record_command(const RecordOptions& options, const std::optional<std::string>& path,
                   const std::function<uia::Com<std::unique_ptr<uia::Automation>>()>& automation,
                   ConsoleTools& tools) {
  // The same order as in `spy_command`: the start first, the client after it. `desk` and `screen`
  // are locals that last until `run_record` has returned.
  const bool worker_window = start_console_tool(tools);
  ConsoleDesk desk(tools);
  ConsoleRecordScreen screen(tools.screen);
  RecordEnvironment environment{
      desk, screen, tools.stop, worker_window, tools.out, tools.err, sap_element_lookup(tools.sap)};
  return run_record(options, path, automation(), environment);
}

}  // namespace tav::desktop::record
