#include "desktop/element/client.h"

namespace tav::desktop::uia {

// The client interfaces of UI Automation (IUIAutomation and its elements, conditions, cache
// requests and patterns) are missing from the mingw-w64 headers this program is built with, and
// we do not write COM declarations by hand: until headers that declare them are in the build, the
// element search answers that it cannot start.
Com<std::unique_ptr<Automation>> uia_new() {
  return ComError{kFailed, "the UI Automation client is not part of this build of the program"};
}

}  // namespace tav::desktop::uia
