// A fake desktop for the element layer's tests: the fake automation tree, a client over it and
// the fake desk, with helpers that add windows and find nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/element/client.h"
#include "desktop/fakes/fake_automation.h"

namespace tav::desktop::uia {

struct FakeWorld {
  std::unique_ptr<FakeAutomation> owned = std::make_unique<FakeAutomation>();
  FakeAutomation& automation = *owned;
  UiaClient client{std::move(owned)};
  time::ManualClock clock{time::Timestamp()};
  FakeDesk desk{automation, clock};

  // A window behind the others, with a root node of role "window" named by the title.
  FakeNodeRef window(std::uint64_t handle, const std::string& title, Rect bounds = {0, 0, 800, 600},
                     const std::string& process = "C:\\Apps\\Notes.exe") {
    WindowInfo info{.title = title,
                    .class_name = "AppWindow",
                    .process_path = process,
                    .handle = handle,
                    .bounds = bounds,
                    .process_id = static_cast<std::uint32_t>(100 + handle)};
    return automation.add_window(std::move(info), FakeNode::make("window", title));
  }

  WindowInfo info(std::uint64_t handle) { return automation.window(handle).info; }

  std::vector<WindowInfo> windows() {
    std::vector<WindowInfo> all;
    for (const FakeWindow& window : automation.windows()) all.push_back(window.info);
    return all;
  }
};

}  // namespace tav::desktop::uia
