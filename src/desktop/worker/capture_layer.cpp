/*
 * Forwards picture and text-recognition requests to free functions of the capture and OCR code,
 * lending them the adapter's screen or recogniser, and turns what they give back into worker
 * outcomes. A window is pictured by the screen area of its bounds. The resulting `ScreenImage` is
 * what cropping, encoding and recognition then take as input.
 */
#include "desktop/capture/screenshot.h"
#include "desktop/ocr/text_search.h"
#include "desktop/worker/internal/failure.h"
#include "desktop/worker/layer_adapters.h"

namespace tav::desktop {

using internal::as_outcome;

WorkerOutcome<ScreenImage> CaptureAdapter::capture_window(const platform::TopWindow& window) {
  const platform::PixelRect& b = window.bounds;
  return as_outcome(capture_area(screen_, ScreenArea{b.x, b.y, b.width, b.height}));
}

WorkerOutcome<ScreenImage> CaptureAdapter::crop(const ScreenImage& image, const Rect& area) {
  return as_outcome(crop_screen_image(image, ScreenArea{area.x, area.y, area.width, area.height}));
}

WorkerOutcome<Image> CaptureAdapter::encode_screenshot(const ScreenImage& image,
                                                       std::optional<std::uint8_t> jpeg_quality) {
  // The `desktop::` prefix is needed: without it the name finds this member function itself, not
  // the free function.
  return as_outcome(desktop::encode_screenshot(screen_, image, jpeg_quality));
}

WorkerOutcome<Image> CaptureAdapter::encode_frame(const ScreenImage& image, std::uint32_t max_width,
                                                  std::uint8_t jpeg_quality) {
  return as_outcome(desktop::encode_frame(screen_, image, max_width, jpeg_quality));
}

WorkerOutcome<std::optional<FoundText>> CaptureAdapter::ocr_find_text(const ScreenImage& image,
                                                                      const std::string& text) {
  auto found = desktop::ocr_find_text(recognizer_, image, text);
  if (!found) return internal::error(found.error().text());
  // No match is a success holding an empty optional, so a caller can tell it from a recogniser
  // that failed.
  if (!found.value()) return std::optional<FoundText>();
  OcrMatch& match = *found.value();
  return std::optional<FoundText>(
      FoundText{std::move(match.text), Rect{match.x, match.y, match.width, match.height}});
}

WorkerOutcome<std::string> CaptureAdapter::ocr_read_text(const ScreenImage& image) {
  return as_outcome(desktop::ocr_read_text(recognizer_, image));
}

}  // namespace tav::desktop
