// What the usage sampler asks of the Windows session it runs in, once a second: the last input,
// the foreground window and its process's image, and the address box of a browser window over UI
// Automation. The sampler's own rules (idle threshold, caches, retries) are portable code above
// this interface; every call here is one system call or one UI Automation call.
//
// `open_desktop_probe()` gives the system's: on Windows it initialises COM as a single-threaded
// apartment on the calling thread and creates the UI Automation client, and every later call must
// come from that thread; on this system it fails with "usage sampling of a Windows session is not
// available on this system". `FakeDesktopProbe` (tests/platform/fakes/fake_usage_sources.h) scripts
// a session for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace tav::platform {

// A UI Automation element kept by the sampler; released with the last reference.
class AutomationElement {
 public:
  virtual ~AutomationElement() = default;
};

struct InputTicks {
  std::uint32_t last_input = 0;  // GetLastInputInfo's tick
  std::uint32_t now = 0;         // GetTickCount
};

class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;

  // The ticks of the last input and of now; none when the last input cannot be read.
  virtual std::optional<InputTicks> input_ticks() = 0;

  // The foreground window; none when there is none.
  virtual std::optional<std::uint64_t> foreground_window() = 0;

  // The process that owns `window` (0 when unknown).
  virtual std::uint32_t window_process(std::uint64_t window) = 0;

  // The full image path of process `pid` (OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION and
  // QueryFullProcessImageNameW into 1024 units); none when it cannot be read.
  virtual std::optional<std::string> process_image(std::uint32_t pid) = 0;

  // The process of the first child window of `window` whose process is not `owner`; none when all
  // children belong to `owner`.
  virtual std::optional<std::uint32_t> first_foreign_child_process(std::uint64_t window,
                                                                   std::uint32_t owner) = 0;

  // The first descendant of `window` that is an edit control of class "OmniboxViewViews"; none
  // when there is none or the search fails.
  virtual std::shared_ptr<AutomationElement> find_address_box(std::uint64_t window) = 0;

  // Whether the element has the keyboard focus; none when the call fails.
  virtual std::optional<bool> has_keyboard_focus(const AutomationElement& element) = 0;

  // The element's value through its value pattern; none when a call fails.
  virtual std::optional<std::string> value(const AutomationElement& element) = 0;
};

// The system's probe for this thread. Fails with the system's text of COM or UI Automation.
Result<std::unique_ptr<DesktopProbe>> open_desktop_probe();

}  // namespace tav::platform
