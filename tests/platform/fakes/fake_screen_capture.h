// A scripted screen for the tests of capture and encoding: the virtual screen's pixels are a
// pattern the test can compute (blue = x, green = y, red = 7, each modulo 256), copies can be made
// to fail, and the encoders record what they were asked for and answer a short marker text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace tav::platform {

class FakeScreenCapture final : public ScreenCapture {
 public:
  struct JpegRequest {
    float quality = 0;
    std::optional<Size> size;
  };

  void set_virtual_screen(Rect screen) { screen_ = screen; }
  void fail_copy(std::string text) { copy_failure_ = std::move(text); }
  void fail_encoding(std::string text) { encode_failure_ = std::move(text); }
  const std::vector<JpegRequest>& jpeg_requests() const { return jpeg_requests_; }
  int png_requests() const { return png_requests_; }

  Rect virtual_screen() override { return screen_; }
  Result<ScreenImage> copy_screen(const Rect& area) override {
    if (copy_failure_) return Error(*copy_failure_);
    const std::int32_t left = area.x;
    const std::int32_t top = area.y;
    const auto width = static_cast<std::uint32_t>(area.width);
    const auto height = static_cast<std::uint32_t>(area.height);
    ScreenImage image{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height, left, top};
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* pixel = image.pixels.data() + (std::size_t{y} * width + x) * 4;
        pixel[0] = static_cast<std::uint8_t>(left + static_cast<std::int32_t>(x));
        pixel[1] = static_cast<std::uint8_t>(top + static_cast<std::int32_t>(y));
        pixel[2] = 7;
        pixel[3] = 255;
      }
    }
    return image;
  }
  Result<std::string> encode_png(const ScreenImage& /*picture*/) override {
    if (encode_failure_) return Error(*encode_failure_);
    ++png_requests_;
    return std::string("png");
  }
  Result<std::string> encode_jpeg(const ScreenImage& /*picture*/, float quality,
                                  std::optional<Size> size) override {
    if (encode_failure_) return Error(*encode_failure_);
    jpeg_requests_.push_back(JpegRequest{quality, size});
    return std::string("jpeg");
  }

 private:
  Rect screen_{0, 0, 1920, 1080};
  std::optional<std::string> copy_failure_;
  std::optional<std::string> encode_failure_;
  std::vector<JpegRequest> jpeg_requests_;
  int png_requests_ = 0;
};

}  // namespace tav::platform
