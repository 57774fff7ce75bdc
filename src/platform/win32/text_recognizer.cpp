// Windows.Media.Ocr is a WinRT API that mingw-w64 does not project and wine does not implement;
// until its interfaces are declared here, the worker answers text recognition with this refusal
// (the search around the engine is complete and tested against recorded results).
#include "platform/text_recognizer.h"

namespace tav::platform {
namespace {

class Win32TextRecognizer final : public TextRecognizer {
 public:
  Result<std::unique_ptr<RecognitionEngine>> create_engine() override {
    return Error("Windows.Media.Ocr is not built into this agent");
  }
};

}  // namespace

TextRecognizer& system_text_recognizer() {
  static Win32TextRecognizer recognizer;
  return recognizer;
}

}  // namespace tav::platform
