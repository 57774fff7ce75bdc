#include "desktop/capture/screenshot.h"

#include <algorithm>
#include <cstring>

#include "base/encoding.h"

namespace tav::desktop::capture {

Result<platform::ScreenImage> capture_area(platform::ScreenCapture& screen, const Rect& bounds) {
  const Rect visible = intersect(bounds, screen.virtual_screen());
  if (!has_area(visible)) return Error("the window is outside the screen");
  return screen.copy_screen(visible);
}

Result<platform::ScreenImage> crop_screen_image(const platform::ScreenImage& picture, const Rect& area) {
  const std::int64_t left = std::max<std::int64_t>(area.x, picture.left);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{picture.left} + picture.width, std::int64_t{area.x} + area.width);
  const std::int64_t top = std::max<std::int64_t>(area.y, picture.top);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{picture.top} + picture.height, std::int64_t{area.y} + area.height);
  if (right <= left || bottom <= top) return Error("the element is outside the window");
  platform::ScreenImage cut;
  cut.width = static_cast<std::uint32_t>(right - left);
  cut.height = static_cast<std::uint32_t>(bottom - top);
  cut.left = static_cast<std::int32_t>(left);
  cut.top = static_cast<std::int32_t>(top);
  cut.pixels.resize(std::size_t{cut.width} * cut.height * 4);
  const std::size_t row_bytes = std::size_t{cut.width} * 4;
  for (std::int64_t row = top; row < bottom; ++row) {
    const std::size_t from = (static_cast<std::size_t>(row - picture.top) * picture.width +
                              static_cast<std::size_t>(left - picture.left)) *
                             4;
    std::memcpy(cut.pixels.data() + static_cast<std::size_t>(row - top) * row_bytes,
                picture.pixels.data() + from, row_bytes);
  }
  return cut;
}

float jpeg_quality_factor(std::uint8_t quality) {
  const unsigned percent = quality == 0 ? 1U : std::min<unsigned>(quality, 100U);
  return static_cast<float>(percent) / 100.0F;
}

std::optional<Size> frame_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width) {
  if (max_width == 0 || max_width >= width) return std::nullopt;
  const std::uint64_t scaled = std::uint64_t{max_width} * height / width;
  // Both fit: the frame is narrower and lower than a picture of the screen.
  return Size{static_cast<std::int32_t>(max_width),
              static_cast<std::int32_t>(std::max<std::uint64_t>(scaled, 1))};
}

Result<protocol::Image> encode_screenshot(platform::ScreenCapture& screen,
                                          const platform::ScreenImage& picture,
                                          std::optional<std::uint8_t> jpeg_quality) {
  protocol::Image image;
  image.width = picture.width;
  image.height = picture.height;
  if (jpeg_quality) {
    TAV_TRY(const std::string jpeg,
            screen.encode_jpeg(picture, jpeg_quality_factor(*jpeg_quality), std::nullopt));
    image.data = base64_encode(jpeg);
    image.media_type = "image/jpeg";
  } else {
    TAV_TRY(const std::string png, screen.encode_png(picture));
    image.data = base64_encode(png);
    image.media_type = "image/png";
  }
  return image;
}

Result<protocol::Image> encode_frame(platform::ScreenCapture& screen, const platform::ScreenImage& picture,
                                     std::uint32_t max_width, std::uint8_t jpeg_quality) {
  const auto size = frame_size(picture.width, picture.height, max_width);
  TAV_TRY(const std::string jpeg, screen.encode_jpeg(picture, jpeg_quality_factor(jpeg_quality), size));
  protocol::Image image;
  image.data = base64_encode(jpeg);
  image.media_type = "image/jpeg";
  image.width = size ? static_cast<std::uint32_t>(size->width) : picture.width;
  image.height = size ? static_cast<std::uint32_t>(size->height) : picture.height;
  return image;
}

}  // namespace tav::desktop::capture
