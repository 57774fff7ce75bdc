// Which engine runs a test: headless Chromium or the desktop worker. The run's surface, the selector
// rules and the live board all tell the two kinds of run apart by this one value.
#pragma once

#include <cstdint>

namespace tav::runner::api {

enum class EngineKind : std::uint8_t { Browser, Desktop };

}  // namespace tav::runner::api
