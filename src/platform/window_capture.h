// A picture of one window as PNG bytes (Windows: GDI copies the window's pixels from the screen,
// WIC encodes them). Linux: "not available on this system".
#pragma once

#include <string>

#include "base/error.h"
#include "platform/desktop_windows.h"

namespace tav::platform {

// The window's area on the screen as a 24-bit PNG; fails for no such window or an empty one.
Result<std::string> capture_window_png(WindowId window);

}  // namespace tav::platform
