// The worker's tests: a worker over the platform fakes, the same libraries as the real worker's
// on top (the element tree fake for UI Automation, a scripted SAP GUI, the recording input device,
// the scripted screen and text recogniser, the cleanup desktop and the app jobs), whose
// standard-error lines the test reads back.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/fakes/fake_automation.h"
#include "desktop/worker/app_list.h"
#include "desktop/worker/internal/worker_desk.h"
#include "desktop/worker/signals.h"
#include "desktop/worker/worker_state.h"
#include "platform/fakes/fake_app_jobs.h"
#include "platform/fakes/fake_app_sources.h"
#include "platform/fakes/fake_cleanup_desktop.h"
#include "platform/fakes/fake_input_device.h"
#include "platform/fakes/fake_processes.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "platform/fakes/fake_screen_capture.h"
#include "platform/fakes/fake_text_recognizer.h"
#include "platform/fakes/fake_worker_desktop.h"

namespace tav::desktop::testing {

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

// A worker over the fakes. The app "Notepad" (C:\Windows\notepad.exe) is installed; a start of
// it answers process 4000.
struct FakeWorker {
  static constexpr std::uint32_t kPid = 4000;

  // Time moves only when the worker pauses, as far as each pause asks.
  time::ManualClock clock{time::Timestamp(std::chrono::milliseconds(1'700'000'000'000))};
  platform::FakeWorkerDesktop desktop{clock};
  platform::FakeProcessTable processes{1};
  platform::FakeAppSources sources;
  FakeTray tray;
  platform::FakeInputDevice device;
  platform::FakeScreenCapture screen;
  platform::FakeTextRecognizer recognizer;
  platform::FakeCleanupDesktop cleanup_desktop{clock};
  platform::FakeAppJobs jobs;
  std::shared_ptr<platform::FakeSapScripting> sap_scripting = std::make_shared<platform::FakeSapScripting>();
  std::unique_ptr<uia::FakeAutomation> owned_automation = std::make_unique<uia::FakeAutomation>();
  uia::FakeAutomation& automation = *owned_automation;
  std::vector<std::string> lines;
  // Where the lines go besides `lines` (a worker process: its standard error).
  worker::LineSink echo;
  worker::LineSink sink = [this](std::string_view line) {
    lines.emplace_back(line);
    if (echo) echo(line);
  };
  worker::InstalledApps installed{sources, clock};
  worker::WorkerSignals signals{desktop, clock, tray, sink, false};
  worker::WorkerContext context{
      desktop,
      clock,
      processes,
      sources,
      installed,
      signals,
      worker::WorkerFacilities{device, screen, recognizer, *sap_scripting, cleanup_desktop, jobs},
      uia::UiaClient(std::move(owned_automation)),
      sink,
      worker::WorkerState{}};

  static constexpr const char* kNotepad = "C:\\Windows\\notepad.exe";

  // The wall clock in milliseconds since 1970.
  std::int64_t unix_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  }

  FakeWorker() {
    clock.advance_on_blocking_sleep();
    sources.folders = {"C:\\Start"};
    sources.entries["C:\\Start"] = {{"C:\\Start\\Notepad.lnk", "Notepad.lnk", false}};
    sources.shortcuts["C:\\Start\\Notepad.lnk"] = {kNotepad, "", ""};
    sources.files.insert(kNotepad);
    jobs.next_start(kPid, {kPid});
  }

  // A window on the desktop whose element tree shows content (a pane holding an edit field and a
  // button "OK"); the tree's root.
  uia::FakeNodeRef show_window(const platform::TopWindow& window, platform::FakeWindowScript script = {}) {
    desktop.add_window(window, script);
    using uia::FakeNode;
    const auto& b = window.bounds;
    auto root = automation.add_window(window, FakeNode::make("window", window.title));
    root->at(b.x, b.y, b.width, b.height);
    auto pane = FakeNode::make("pane", "Content")->at(b.x, b.y, b.width, b.height);
    pane->add(FakeNode::make("edit", "Text")->at(b.x + 10, b.y + 40, 100, 20)->value(""));
    pane->add(
        FakeNode::make("button", "OK")->at(b.x + 10, b.y + 70, 60, 20)->with_pattern(uia::pattern::kInvoke));
    root->add(pane);
    return root;
  }

  // A visible window of the app's process.
  static platform::TopWindow notepad_window(platform::WindowId handle, std::string title,
                                            std::uint32_t pid = 4000, Rect bounds = {100, 100, 800, 600}) {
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
