// How the platform layer names a window across its facilities: the worker's desktop, the cleanup's
// and the console's screen all hand the same numbers back and forth.
#pragma once

#include <cstdint>

namespace tav::platform {

// A window's handle as a number; 0 is no window.
using WindowId = std::uint64_t;

}  // namespace tav::platform
