#include "platform/text_recognizer.h"

#include "platform/not_available.h"

namespace tav::platform {
namespace {

class LinuxTextRecognizer final : public TextRecognizer {
 public:
  Result<std::unique_ptr<RecognitionEngine>> create_engine() override { return not_available(); }
};

}  // namespace

TextRecognizer& system_text_recognizer() {
  static LinuxTextRecognizer recognizer;
  return recognizer;
}

}  // namespace tav::platform
