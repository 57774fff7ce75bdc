// The worker's tests: scripted layers (an element-tree fake for the element ops, a SAP layer with
// scripted element rectangles, recording input and capture layers) and a worker over the platform
// fakes, whose standard-error lines the test reads back.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/worker/app_list.h"
#include "desktop/worker/layers.h"
#include "desktop/worker/signals.h"
#include "desktop/worker/worker_state.h"
#include "platform/fakes/fake_app_sources.h"
#include "platform/fakes/fake_processes.h"
#include "platform/fakes/fake_worker_desktop.h"

namespace tav::desktop::testing {

// Elements of windows, found by role and name; actions are recorded and may be scripted to fail.
class FakeElementTree final : public ElementLayer {
 public:
  struct FakeElement {
    platform::WindowId window = 0;
    std::string role;
    std::string name;
    Rect bounds;
  };

  std::vector<FakeElement> elements;
  std::map<platform::WindowId, bool> content;               // windows without an entry have content
  std::deque<WorkerOutcome<std::string>> click_outcomes;    // then "invoke"
  std::deque<WorkerOutcome<Readiness>> readiness_outcomes;  // then ready
  std::optional<platform::WindowId> covering;
  std::map<platform::WindowId, bool> presses;  // press_in_window answers; absent: false
  std::vector<std::string> calls;
  int clears = 0;

  void clear() override {
    ++clears;
    handles_.clear();
  }
  bool window_has_content(platform::WindowId window) override {
    const auto found = content.find(window);
    return found == content.end() || found->second;
  }
  WorkerOutcome<std::optional<Element>> find_element(const std::vector<platform::TopWindow>& windows,
                                                     const Query& query) override {
    calls.push_back("find");
    for (const platform::TopWindow& window : windows) {
      for (const FakeElement& element : elements) {
        if (element.window != window.handle) continue;
        if (query.role && *query.role != element.role) continue;
        if (query.name && *query.name != element.name) continue;
        handles_.push_back(element);
        return std::optional<Element>(Element{.id = static_cast<std::uint32_t>(handles_.size()),
                                              .role = element.role,
                                              .name = element.name,
                                              .visible = true,
                                              .enabled = true,
                                              .bounds = element.bounds,
                                              .window = window.title});
      }
    }
    return std::optional<Element>();
  }
  WorkerOutcome<Element> ocr_text_element(const platform::TopWindow& window, const Rect& box,
                                          const std::string& text) override {
    handles_.push_back(FakeElement{window.handle, "text", text, box});
    return Element{
        .id = static_cast<std::uint32_t>(handles_.size()), .role = "text", .name = text, .bounds = box};
  }
  WorkerOutcome<std::string> click_element(std::uint32_t element, std::uint32_t count,
                                           MouseButton button) override {
    calls.push_back("click " + std::to_string(element) + " " + std::to_string(count) + " " +
                    std::to_string(static_cast<int>(button)));
    if (auto known = lookup(element); !known) return std::move(known).error();
    if (click_outcomes.empty()) return std::string("invoke");
    auto outcome = std::move(click_outcomes.front());
    click_outcomes.pop_front();
    return outcome;
  }
  WorkerOutcome<std::string> fill_element(std::uint32_t element, const std::string& value) override {
    calls.push_back("fill " + std::to_string(element) + " " + value);
    if (auto known = lookup(element); !known) return std::move(known).error();
    return std::string("value");
  }
  WorkerOutcome<ScreenPoint> click_point(std::uint32_t element) override {
    auto known = lookup(element);
    if (!known) return std::move(known).error();
    const Rect& r = known.value().bounds;
    return ScreenPoint{r.x + r.width / 2, r.y + r.height / 2};
  }
  WorkerOutcome<platform::WindowId> handle_window(std::uint32_t element) override {
    auto known = lookup(element);
    if (!known) return std::move(known).error();
    return known.value().window;
  }
  WorkerOutcome<Rect> element_rect(std::uint32_t element) override {
    auto known = lookup(element);
    if (!known) return std::move(known).error();
    return known.value().bounds;
  }
  WorkerOutcome<Acted> check_element(std::uint32_t element, bool checked, bool /*click*/) override {
    if (auto known = lookup(element); !known) return std::move(known).error();
    return Acted{.method = "toggle", .checked = checked ? "true" : "false"};
  }
  WorkerOutcome<Acted> scroll_element(std::optional<std::uint32_t> /*element*/, double /*x*/,
                                      double /*y*/) override {
    return Acted{.method = "scroll"};
  }
  WorkerOutcome<Acted> select_options(std::uint32_t element,
                                      const std::vector<std::string>& options) override {
    if (auto known = lookup(element); !known) return std::move(known).error();
    return Acted{.method = "select", .selected = options};
  }
  WorkerOutcome<Readiness> element_readiness(std::uint32_t element, const Need& /*need*/) override {
    calls.push_back("ready " + std::to_string(element));
    if (readiness_outcomes.empty()) return Readiness(readiness::Ready{});
    auto outcome = std::move(readiness_outcomes.front());
    readiness_outcomes.pop_front();
    return outcome;
  }
  std::optional<platform::WindowId> covering_window(std::uint32_t /*element*/) override { return covering; }
  WorkerOutcome<Node> snapshot_windows(const std::vector<platform::TopWindow>& windows,
                                       const std::string& root_name) override {
    Node root{.role = "app", .name = root_name};
    for (const platform::TopWindow& window : windows)
      root.children.push_back(Node{.role = "window", .name = window.title});
    return root;
  }
  WorkerOutcome<TableData> read_table(const std::vector<platform::TopWindow>& /*windows*/,
                                      const Query& /*query*/) override {
    return TableData{{"a"}, {{"1"}}};
  }
  WorkerOutcome<bool> press_in_window(platform::WindowId window, const Query& /*query*/) override {
    calls.push_back("press_in_window " + std::to_string(window));
    const auto found = presses.find(window);
    return found != presses.end() && found->second;
  }

 private:
  WorkerOutcome<FakeElement> lookup(std::uint32_t element) {
    if (element == 0 || element > handles_.size()) {
      return Failure{FailureKind::Error, "unknown element; find it again"};
    }
    return handles_[element - 1];
  }
  std::vector<FakeElement> handles_;
};

// SAP elements by handle with their rectangles; any other handle is unknown.
class FakeSapLayer final : public SapLayer {
 public:
  std::map<std::uint32_t, Rect> rects;
  std::vector<std::string> calls;
  int clears = 0;

  void clear() override { ++clears; }
  std::optional<WorkerOutcome<std::optional<Element>>> find(const Query& /*query*/) override {
    return std::nullopt;
  }
  WorkerOutcome<Rect> element_rect(std::uint32_t element) override {
    calls.push_back("rect " + std::to_string(element));
    const auto found = rects.find(element);
    if (found == rects.end()) return Failure{FailureKind::Error, "unknown SAP element; find it again"};
    return found->second;
  }
  WorkerOutcome<std::string> click(AppAccess& /*app*/, std::uint32_t element, std::uint32_t /*count*/,
                                   MouseButton /*button*/) override {
    calls.push_back("click " + std::to_string(element));
    return std::string("sap_press");
  }
  WorkerOutcome<std::string> set_text(AppAccess& /*app*/, std::uint32_t /*element*/,
                                      const std::string& /*text*/) override {
    return std::string("sap_text");
  }
  WorkerOutcome<Acted> set_checked(std::uint32_t /*element*/, bool /*checked*/, bool /*click*/) override {
    return Acted{.method = "sap_check"};
  }
  WorkerOutcome<Acted> select_options(std::uint32_t /*element*/,
                                      const std::vector<std::string>& /*options*/) override {
    return Acted{.method = "sap_select"};
  }
  WorkerOutcome<Readiness> probe_ready(std::uint32_t element, const Need& /*need*/) override {
    calls.push_back("ready " + std::to_string(element));
    return Failure{FailureKind::Error, "SAP GUI Scripting session is no longer available"};
  }
  WorkerOutcome<std::optional<std::string>> element_text(std::uint32_t /*element*/) override {
    return std::optional<std::string>();
  }
  std::optional<std::string> screen_text() override { return std::nullopt; }
  std::optional<TableData> read_table(const Query& /*query*/) override { return std::nullopt; }
  std::optional<Node> snapshot_root(const std::string& /*title*/) override { return std::nullopt; }
};

// Captures are pictures of the window's area; recognition answers scripted texts.
class FakeCapture final : public CaptureLayer {
 public:
  std::vector<Rect> crops;
  std::optional<FoundText> ocr_found;
  int captures = 0;

  WorkerOutcome<ScreenImage> capture_window(const platform::TopWindow& window) override {
    ++captures;
    const auto& b = window.bounds;
    return image_of(Rect{b.x, b.y, b.width, b.height});
  }
  WorkerOutcome<ScreenImage> crop(const ScreenImage& /*image*/, const Rect& area) override {
    crops.push_back(area);
    return image_of(area);
  }
  static ScreenImage image_of(const Rect& area) {
    return ScreenImage{.pixels = {},
                       .width = static_cast<std::uint32_t>(area.width),
                       .height = static_cast<std::uint32_t>(area.height),
                       .left = area.x,
                       .top = area.y};
  }
  WorkerOutcome<Image> encode_screenshot(const ScreenImage& image,
                                         std::optional<std::uint8_t> jpeg_quality) override {
    return Image{.data = "iVBORw==",
                 .media_type = jpeg_quality ? "image/jpeg" : "image/png",
                 .width = image.width,
                 .height = image.height};
  }
  WorkerOutcome<Image> encode_frame(const ScreenImage& image, std::uint32_t /*max_width*/,
                                    std::uint8_t /*jpeg_quality*/) override {
    return Image{.data = "/9j/", .media_type = "image/jpeg", .width = image.width, .height = image.height};
  }
  WorkerOutcome<std::optional<FoundText>> ocr_find_text(const ScreenImage& /*image*/,
                                                        const std::string& /*text*/) override {
    return ocr_found;
  }
  WorkerOutcome<std::string> ocr_read_text(const ScreenImage& image) override {
    return "text of " + std::to_string(image.width) + "x" + std::to_string(image.height);
  }
};

// Records every input as a line; `press_keys` refuses the chords in `refused`.
class FakeInput final : public InputLayer {
 public:
  std::vector<std::string> events;
  std::vector<std::string> refused;

  WorkerOutcome<void> click_at(ScreenPoint point, std::uint32_t count, MouseButton button) override {
    events.push_back(
        fmt::format("click {},{} x{} button {}", point.x, point.y, count, static_cast<int>(button)));
    return ok();
  }
  WorkerOutcome<void> modifier_click(ScreenPoint point, const std::string& modifier) override {
    events.push_back(fmt::format("{} click {},{}", modifier, point.x, point.y));
    return ok();
  }
  WorkerOutcome<void> move_mouse_to(ScreenPoint point) override {
    events.push_back(fmt::format("move {},{}", point.x, point.y));
    return ok();
  }
  WorkerOutcome<void> drag_mouse(ScreenPoint from, ScreenPoint to) override {
    events.push_back(fmt::format("drag {},{} {},{}", from.x, from.y, to.x, to.y));
    return ok();
  }
  WorkerOutcome<void> wheel_at(ScreenPoint point, std::int32_t horizontal, std::int32_t vertical) override {
    events.push_back(fmt::format("wheel {},{} {} {}", point.x, point.y, horizontal, vertical));
    return ok();
  }
  WorkerOutcome<void> press_keys(const std::string& chord) override {
    if (std::find(refused.begin(), refused.end(), chord) != refused.end()) {
      return Failure{FailureKind::Error, "unknown key " + chord};
    }
    events.push_back("press " + chord);
    return ok();
  }
  WorkerOutcome<void> type_text(const std::string& text) override {
    events.push_back("type " + text);
    return ok();
  }
};

// Cleans nothing; apps start on the fake desktop, and their jobs are recorded as lines.
class FakeCleanup final : public CleanupLayer {
 public:
  explicit FakeCleanup(platform::WorkerDesktop& desktop) : desktop_(desktop) {}
  int runs = 0;
  std::vector<std::string> jobs;
  WorkerOutcome<Cleaned> clean_desktop(std::optional<std::int64_t> /*since_ms*/,
                                       const std::vector<std::string>& spare, Usable /*usable*/) override {
    ++runs;
    return Cleaned{.kept = spare};
  }
  Result<std::uint32_t> start_app(const platform::JobCommand& command) override {
    return desktop_.start_program(command.program, command.args, command.working_dir);
  }
  void adopt_app(std::uint32_t pid) override { jobs.push_back("adopt " + std::to_string(pid)); }
  void end_app_job(const std::optional<KeptProcess>& keep) override {
    jobs.push_back(keep ? fmt::format("end keeping {} {}", keep->pid, keep->path) : std::string("end"));
  }
  void align_app_layout(platform::WindowId window) override {
    jobs.push_back("align " + std::to_string(window));
  }

 private:
  platform::WorkerDesktop& desktop_;
};

// A tray window that exists and counts what is posted to it.
class FakeTray final : public platform::TrayWindow {
 public:
  int updates = 0;
  std::vector<bool> hook_posts;
  bool start(platform::TrayEvents& /*events*/) override { return true; }
  bool exists() override { return true; }
  void post_update() override { ++updates; }
  void post_set_hooks(bool install) override { hook_posts.push_back(install); }
  void destroy() override {}
};

// A worker over the fakes. The app "Notepad" (C:\Windows\notepad.exe) is installed.
struct FakeWorker {
  platform::FakeWorkerDesktop desktop;
  platform::FakeProcessTable processes{1};
  platform::FakeAppSources sources;
  FakeTray tray;
  FakeElementTree elements;
  FakeSapLayer sap;
  FakeCapture capture;
  FakeInput input;
  FakeCleanup cleanup{desktop};
  std::vector<std::string> lines;
  InstalledApps installed{sources, desktop};
  WorkerSignals signals{desktop, tray, [this](std::string_view line) { lines.emplace_back(line); }, false};
  WorkerContext context{desktop,
                        processes,
                        sources,
                        installed,
                        signals,
                        WorkerLayers{elements, sap, capture, input, cleanup},
                        [this](std::string_view line) { lines.emplace_back(line); },
                        WorkerState{}};

  static constexpr const char* kNotepad = "C:\\Windows\\notepad.exe";

  FakeWorker() {
    sources.folders = {"C:\\Start"};
    sources.entries["C:\\Start"] = {{"C:\\Start\\Notepad.lnk", "Notepad.lnk", false}};
    sources.shortcuts["C:\\Start\\Notepad.lnk"] = {kNotepad, "", ""};
    sources.files.insert(kNotepad);
  }

  // A visible window of the app's process.
  static platform::TopWindow notepad_window(platform::WindowId handle, std::string title,
                                            std::uint32_t pid = 4000,
                                            platform::PixelRect bounds = {100, 100, 800, 600}) {
    return platform::TopWindow{.title = std::move(title),
                               .class_name = "Notepad",
                               .process_path = kNotepad,
                               .handle = handle,
                               .bounds = bounds,
                               .process_id = pid};
  }
  static platform::TopWindow other_window(platform::WindowId handle, std::string title) {
    return platform::TopWindow{.title = std::move(title),
                               .class_name = "#32770",
                               .process_path = "C:\\Other\\other.exe",
                               .handle = handle,
                               .bounds = {0, 0, 300, 200},
                               .process_id = 77};
  }
};

}  // namespace tav::desktop::testing
