// Pictures of the screen and their encoding (Windows: GDI copies the pixels, WIC encodes PNG and
// JPEG, scaling a JPEG with Fant interpolation on the way).
//
// `ScreenCapture` is the facility; `system_screen_capture()` gives this system's (Linux: capture
// "not available on this system"; the encoders are the Windows codecs and are not there either),
// `FakeScreenCapture` (tests/platform/fakes/fake_screen_capture.h) a scripted screen for the callers' tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/input_device.h"

namespace tav::platform {

// A raw picture of a screen area: 4 bytes a pixel (blue, green, red, alpha 255), rows from the
// top, each exactly width × 4 bytes; `left` and `top` are the screen point of the first pixel.
struct ScreenImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  friend bool operator==(const ScreenImage&, const ScreenImage&) = default;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The bounding box of all monitors, in physical pixels.
  virtual Rect virtual_screen() = 0;
  // The pixels of a screen area that lies on the virtual screen and has an area, whatever is on top
  // there. Failures: "screenshot: no screen device context", "screenshot: <system text> (is the
  // session locked or disconnected?)", "screenshot: the screen could not be read".
  virtual Result<ScreenImage> copy_screen(const Rect& area) = 0;
  // A PNG of 8-bit RGB pixels of the picture's size.
  virtual Result<std::string> encode_png(const ScreenImage& picture) = 0;
  // A JPEG at `quality` (0.01 … 1.0), scaled to `size` when one is given.
  virtual Result<std::string> encode_jpeg(const ScreenImage& picture, float quality,
                                          std::optional<Size> size) = 0;
};

// This system's screen; lives as long as the program.
ScreenCapture& system_screen_capture();

}  // namespace tav::platform
