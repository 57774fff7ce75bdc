#include "platform/screen_capture.h"

#include "platform/not_available.h"

namespace tav::platform {
namespace {

class LinuxScreenCapture final : public ScreenCapture {
 public:
  VirtualScreen virtual_screen() override { return {}; }
  Result<ScreenImage> copy_screen(std::int32_t /*left*/, std::int32_t /*top*/, std::uint32_t /*width*/,
                                  std::uint32_t /*height*/) override {
    return not_available();
  }
  Result<std::string> encode_png(const ScreenImage& /*picture*/) override { return not_available(); }
  Result<std::string> encode_jpeg(const ScreenImage& /*picture*/, float /*quality*/,
                                  std::optional<PixelSize> /*size*/) override {
    return not_available();
  }
};

}  // namespace

ScreenCapture& system_screen_capture() {
  static LinuxScreenCapture capture;
  return capture;
}

}  // namespace tav::platform
