// Input made up by the program, as if from the keyboard and the mouse: it goes to whichever window
// has the focus or lies under the pointer (Windows: SendInput). Linux: "not available on this
// system".
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace tav::platform {

// Types `text` (UTF-8) as Unicode key strokes, one key down and up per UTF-16 unit. Fails when the
// system took fewer events than given (another desktop has the input, for one).
Result<void> type_text(std::string_view text);

// Moves the pointer to the screen point (`x`, `y`) and clicks its left button there.
Result<void> click_at(std::int32_t x, std::int32_t y);

}  // namespace tav::platform
