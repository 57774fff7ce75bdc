// Pictures of the screen for the worker's screenshot and frame answers and for text recognition:
// a window's area as far as it lies on the virtual screen, an element's area cut out of such a
// picture, and the encoded `Image` (PNG, or JPEG at a quality, a frame scaled to a width).
// Every failure is an error of the worker's "error" kind.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/geometry.h"
#include "desktop/protocol/capture.h"
#include "platform/screen_capture.h"

namespace tav::desktop::capture {

// The pixels of `bounds` (a window's) as far as they lie on the virtual screen, whatever is on top
// there; "the window is outside the screen" when nothing of it does.
Result<platform::ScreenImage> capture_area(platform::ScreenCapture& screen, const Rect& bounds);

// The part of `picture` inside `area` (screen coordinates), with the overlap's position; "the
// element is outside the window" when they do not overlap.
Result<platform::ScreenImage> crop_screen_image(const platform::ScreenImage& picture, const Rect& area);

// The picture as JPEG at `jpeg_quality` when one is given, else as PNG; full size.
Result<protocol::Image> encode_screenshot(platform::ScreenCapture& screen,
                                          const platform::ScreenImage& picture,
                                          std::optional<std::uint8_t> jpeg_quality);

// The picture as a live frame: JPEG at `jpeg_quality`, scaled down to `max_width` when wider (0:
// no limit).
Result<protocol::Image> encode_frame(platform::ScreenCapture& screen, const platform::ScreenImage& picture,
                                     std::uint32_t max_width, std::uint8_t jpeg_quality);

// The encoder's quality factor: 0 is 0.01, 1 … 100 are n / 100, above 100 is 1.
float jpeg_quality_factor(std::uint8_t quality);
// The size of a frame of a `width` × `height` picture at `max_width` (none: unscaled).
std::optional<Size> frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

}  // namespace tav::desktop::capture
