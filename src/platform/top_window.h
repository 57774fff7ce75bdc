// A visible top-level window's facts, in a header of their own: the worker's desktop gives them, and
// the element layer, which finds and acts on windows by them, needs nothing else of that facility.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "platform/window_id.h"

namespace tav::platform {

// The facts of one visible top-level window.
struct TopWindow {
  std::string title;                             // empty when the window has none
  std::string class_name;                        // at most 256 UTF-16 units
  std::string process_path;                      // the owning process's image; empty when it cannot be read
  std::optional<std::string> app_user_model_id;  // a packaged app's window's identity
  WindowId handle = 0;
  Rect bounds;
  std::uint32_t process_id = 0;
  bool minimised = false;
  friend bool operator==(const TopWindow&, const TopWindow&) = default;
};

}  // namespace tav::platform
