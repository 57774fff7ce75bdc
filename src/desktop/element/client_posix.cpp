/*
 * Answers every request for an automation client with a `kFailed` error.
 */
#include "desktop/element/client.h"

namespace tav::desktop::uia {

Com<std::unique_ptr<Automation>> uia_new() { return ComError{kFailed, "not available on this system"}; }

}  // namespace tav::desktop::uia
