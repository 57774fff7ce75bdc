/*
 * Answers each capture request with the not-available error, whatever the window.
 */
#include "platform/window_capture.h"

#include "platform/not_available.h"

namespace tav::platform {

Result<std::string> capture_window_png(WindowId /*window*/) { return not_available(); }

}  // namespace tav::platform
