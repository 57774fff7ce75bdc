// The one answer of a facility this system does not have (the Linux forms of the Windows-only
// facilities give it): "not available on this system".
#pragma once

#include "base/error.h"

namespace tav::platform {

inline Error not_available() { return Error("not available on this system"); }

}  // namespace tav::platform
