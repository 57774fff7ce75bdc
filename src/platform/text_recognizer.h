// The system's text recogniser (Windows: Windows.Media.Ocr, with the recognition languages of the
// signed-in account): lines of words with their rectangles, read from a picture.
//
// `TextRecognizer` is the facility; `system_text_recognizer()` gives this system's (Linux: "not
// available on this system"), `FakeTextRecognizer` (tests/platform/fakes/fake_text_recognizer.h) a scripted
// one that answers recorded word boxes, for the tests of the search around it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tav::platform {

// One recognised word: its text and its bounding rectangle in the recognised picture's pixels.
struct RecognizedWord {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const RecognizedWord&, const RecognizedWord&) = default;
};

struct RecognizedLine {
  // The line's text as the engine gives it.
  std::string text;
  std::vector<RecognizedWord> words;
  friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

class RecognitionEngine {
 public:
  virtual ~RecognitionEngine() = default;
  // The largest width or height the engine reads.
  virtual Result<std::uint32_t> max_image_dimension() = 0;
  // The lines of a picture of `width` × `height` pixels, 4 bytes each (blue, green, red, alpha),
  // rows from the top. A failure of the recognition itself reads "OCR: <system text>"; a picture
  // that cannot be handed over fails with the system's text alone.
  virtual Result<std::vector<RecognizedLine>> recognize(std::span<const std::uint8_t> bgra,
                                                        std::uint32_t width, std::uint32_t height) = 0;
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // A new engine for the account's languages; the failure is the system's text.
  virtual Result<std::unique_ptr<RecognitionEngine>> create_engine() = 0;
};

// This system's recogniser; lives as long as the program.
TextRecognizer& system_text_recognizer();

}  // namespace tav::platform
