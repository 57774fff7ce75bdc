#include "platform/screen_capture.h"

#include "platform/not_available.h"

namespace tav::platform {
namespace {

class LinuxScreenCapture final : public ScreenCapture {
 public:
  Rect virtual_screen() override { return {}; }
  Result<ScreenImage> copy_screen(const Rect& /*area*/) override { return not_available(); }
  Result<std::string> encode_png(const ScreenImage& /*picture*/) override { return not_available(); }
  Result<std::string> encode_jpeg(const ScreenImage& /*picture*/, float /*quality*/,
                                  std::optional<Size> /*size*/) override {
    return not_available();
  }
};

}  // namespace

ScreenCapture& system_screen_capture() {
  static LinuxScreenCapture capture;
  return capture;
}

}  // namespace tav::platform
