// A worker whose layers are the real adapters over the platform fakes: the element tree fake for
// UI Automation, a scripted SAP GUI, the recording input device, the scripted screen and text
// recogniser, the cleanup desktop and the app jobs. The app "Notepad" (C:\Windows\notepad.exe) is
// installed; `open_notepad` opens it on window 10, whose element tree holds an edit field, a Save
// button, a check box, a list, a grid and a text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/fakes/fake_automation.h"
#include "desktop/worker/app_control.h"
#include "desktop/worker/layer_adapters.h"
#include "desktop/worker/worker_fakes.h"
#include "platform/fakes/fake_app_jobs.h"
#include "platform/fakes/fake_cleanup_desktop.h"
#include "platform/fakes/fake_input_device.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "platform/fakes/fake_screen_capture.h"
#include "platform/fakes/fake_text_recognizer.h"

namespace tav::desktop::testing {

struct AdaptedWorker {
  static constexpr platform::WindowId kWindow = 10;
  static constexpr std::uint32_t kPid = 4000;

  platform::FakeWorkerDesktop desktop;
  platform::FakeProcessTable processes{1};
  platform::FakeAppSources sources;
  FakeTray tray;
  platform::FakeInputDevice device;
  platform::FakeScreenCapture screen;
  platform::FakeTextRecognizer recognizer;
  platform::FakeCleanupDesktop cleanup_desktop;
  platform::FakeAppJobs jobs;
  std::shared_ptr<platform::FakeSapScripting> sap_scripting = std::make_shared<platform::FakeSapScripting>();
  std::unique_ptr<uia::FakeAutomation> owned_automation = std::make_unique<uia::FakeAutomation>();
  uia::FakeAutomation& automation = *owned_automation;
  std::vector<std::string> lines;
  // Where the lines go besides `lines` (a worker process: its standard error).
  LineSink echo;
  LineSink sink = [this](std::string_view line) {
    lines.emplace_back(line);
    if (echo) echo(line);
  };

  InputAdapter input{device};
  CaptureAdapter capture{screen, recognizer};
  CleanupAdapter cleanup{CleanupPlatform{processes, cleanup_desktop, device, jobs}, sink};
  SapAdapter sap{sap_scripting, input};
  WorkerDesk desk{desktop, input};
  ElementAdapter elements{std::move(owned_automation), desk};
  InstalledApps installed{sources, desktop};
  WorkerSignals signals{desktop, tray, sink, false};
  WorkerContext context{desktop,   processes,    sources,
                        installed, signals,      WorkerLayers{elements, sap, capture, input, cleanup},
                        sink,      WorkerState{}};
  WorkerAppAccess access{context};

  AdaptedWorker() {
    desk.bind(access);
    sources.folders = {"C:\\Start"};
    sources.entries["C:\\Start"] = {{"C:\\Start\\Notepad.lnk", "Notepad.lnk", false}};
    sources.shortcuts["C:\\Start\\Notepad.lnk"] = {FakeWorker::kNotepad, "", ""};
    sources.files.insert(FakeWorker::kNotepad);
    desktop.set_environment("USERNAME", "tester");
    jobs.next_start(kPid, {kPid, kPid + 1});
    processes.add(1,
                  platform::SessionProcess{
                      .name = "notepad.exe", .path = FakeWorker::kNotepad, .started_ms = 500, .pid = kPid});
    processes.add(
        1, platform::SessionProcess{
               .name = "helper.exe", .path = "C:\\Windows\\helper.exe", .started_ms = 600, .pid = kPid + 1});
    desktop.add_window(FakeWorker::notepad_window(kWindow, "Untitled - Notepad", kPid));
    add_notepad_tree();
  }

  // The element tree of window 10 (100, 100, 800 × 600).
  void add_notepad_tree() {
    using uia::FakeNode;
    const platform::TopWindow facts = FakeWorker::notepad_window(kWindow, "Untitled - Notepad", kPid);
    auto root = automation.add_window(uia_window(facts), FakeNode::make("window", "Untitled - Notepad"));
    root->at(100, 100, 800, 600);
    edit = FakeNode::make("edit", "Text editor")->at(110, 140, 400, 300)->value("")->id("15");
    save = FakeNode::make("button", "Save")->at(600, 140, 80, 24)->with_pattern(uia::pattern::kInvoke);
    wrap = FakeNode::make("checkbox", "Word wrap")->at(600, 180, 120, 20)->toggle(0);
    fonts = FakeNode::make("list", "Fonts")->at(600, 220, 150, 60)->with_pattern(uia::pattern::kSelection);
    fonts->add(FakeNode::make("listitem", "Arial")->at(600, 220, 150, 20)->selectable(false));
    fonts->add(FakeNode::make("listitem", "Courier")->at(600, 240, 150, 20)->selectable(false));
    root->add(edit)->add(save)->add(wrap)->add(fonts);
    auto grid = FakeNode::make("datagrid", "Orders")
                    ->at(110, 460, 400, 100)
                    ->with_pattern(uia::pattern::kGrid)
                    ->with_pattern(uia::pattern::kTable);
    grid->set(uia::property::kGridRowCount, std::int32_t{2})
        ->set(uia::property::kGridColumnCount, std::int32_t{2});
    grid->column_headers = {FakeNode::make("headeritem", "Order"),
                            FakeNode::make("headeritem", " Customer  name ")};
    grid->grid = {{FakeNode::make("text", "4711"), FakeNode::make("text", "ACME")},
                  {FakeNode::make("text", "4712"), FakeNode::make("text", "Globex")}};
    orders = grid;
    status = FakeNode::make("text", "Ln 1, Col 1")->at(110, 660, 200, 20);
    root->add(grid)->add(status);
  }

  uia::FakeNodeRef edit;
  uia::FakeNodeRef save;
  uia::FakeNodeRef wrap;
  uia::FakeNodeRef fonts;
  uia::FakeNodeRef orders;
  uia::FakeNodeRef status;
};

}  // namespace tav::desktop::testing
