// A worker over the platform fakes with an app to work on. The app "Notepad" (C:\Windows\notepad.exe) is
// installed; `open_notepad` opens it on window 10, whose element tree holds an edit field, a Save
// button, a check box, a list, a grid and a text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/worker/worker_fakes.h"

namespace tav::desktop::testing {

// Construction only prepares the session; the app counts as open once a test has started it. The
// nodes are kept as members so that a test can check what an op did to them.
struct AdaptedWorker : FakeWorker {
  static constexpr platform::WindowId kWindow = 10;

  AdaptedWorker() {
    desktop.set_environment("USERNAME", "tester");
    // The next start reports `kPid` as the app, and its job holds the helper's id too. Both ids
    // are listed as processes below, so that ending the job has something to end.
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
    // The same facts as the desktop's window in the constructor. Handle, title and process id must
    // agree, or the tree would belong to another window than the one the worker opens.
    const platform::TopWindow facts = FakeWorker::notepad_window(kWindow, "Untitled - Notepad", kPid);
    auto root = automation.add_window(facts, FakeNode::make("window", "Untitled - Notepad"));
    root->at(100, 100, 800, 600);
    edit = FakeNode::make("edit", "Text editor")->at(110, 140, 400, 300)->value("")->id("15");
    save = FakeNode::make("button", "Save")->at(600, 140, 80, 24)->with_pattern(uia::pattern::kInvoke);
    // Starts unchecked, so asking for the checked state needs a click.
    wrap = FakeNode::make("checkbox", "Word wrap")->at(600, 180, 120, 20)->toggle(0);
    fonts = FakeNode::make("list", "Fonts")->at(600, 220, 150, 60)->with_pattern(uia::pattern::kSelection);
    fonts->add(FakeNode::make("listitem", "Arial")->at(600, 220, 150, 20)->selectable(false));
    fonts->add(FakeNode::make("listitem", "Courier")->at(600, 240, 150, 20)->selectable(false));
    root->add(edit)->add(save)->add(wrap)->add(fonts);
    auto grid = FakeNode::make("datagrid", "Orders")
                    ->at(110, 460, 400, 100)
                    ->with_pattern(uia::pattern::kGrid)
                    ->with_pattern(uia::pattern::kTable);
    // The counts are those of the cells set below, two by two; the headers are not counted as a
    // row.
    grid->set(uia::property::kGridRowCount, std::int32_t{2})
        ->set(uia::property::kGridColumnCount, std::int32_t{2});
    // The uneven spaces are deliberate: the table test expects them tidied in the answer.
    grid->column_headers = {FakeNode::make("headeritem", "Order"),
                            FakeNode::make("headeritem", " Customer  name ")};
    grid->grid = {{FakeNode::make("text", "4711"), FakeNode::make("text", "ACME")},
                  {FakeNode::make("text", "4712"), FakeNode::make("text", "Globex")}};
    orders = grid;
    status = FakeNode::make("text", "Ln 1, Col 1")->at(110, 660, 200, 20);
    root->add(grid)->add(status);
  }

  // These refer to the same nodes as the tree, so changes made by an op are visible through them.
  uia::FakeNodeRef edit;
  uia::FakeNodeRef save;
  uia::FakeNodeRef wrap;
  uia::FakeNodeRef fonts;
  uia::FakeNodeRef orders;
  uia::FakeNodeRef status;
};

}  // namespace tav::desktop::testing
