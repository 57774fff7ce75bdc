// A scripted text recogniser: each pass (each engine created) answers the next recorded result, so
// a test decides what pass 1, 2 and 4 see; it records the size of every picture it was given.
#pragma once

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/text_recognizer.h"

namespace tav::platform {

class FakeTextRecognizer final : public TextRecognizer {
 public:
  struct Seen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
  };

  // The next pass answers `lines` (passes beyond the recorded ones see no text).
  void add_pass(std::vector<RecognizedLine> lines) { passes_.push_back(std::move(lines)); }
  // The next pass fails with `text`.
  void fail_pass(std::string text) { passes_.push_back(Error(std::move(text))); }
  // Creating an engine fails with `text`.
  void refuse_engine(std::string text) { refusal_ = std::move(text); }
  // Creating an engine throws std::runtime_error with `text`, once.
  void throw_on_engine(std::string text) { thrown_ = std::move(text); }
  void set_max_image_dimension(std::uint32_t pixels) { max_dimension_ = pixels; }
  const std::vector<Seen>& seen() const { return seen_; }

  Result<std::unique_ptr<RecognitionEngine>> create_engine() override {
    if (auto thrown = std::exchange(thrown_, std::nullopt)) throw std::runtime_error(*thrown);
    if (refusal_) return Error(*refusal_);
    return std::unique_ptr<RecognitionEngine>(std::make_unique<Engine>(*this));
  }

 private:
  class Engine final : public RecognitionEngine {
   public:
    explicit Engine(FakeTextRecognizer& owner) : owner_(owner) {}
    Result<std::uint32_t> max_image_dimension() override { return owner_.max_dimension_; }
    Result<std::vector<RecognizedLine>> recognize(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                  std::uint32_t height) override {
      owner_.seen_.push_back(Seen{width, height, std::vector<std::uint8_t>(bgra.begin(), bgra.end())});
      if (owner_.passes_.empty()) return std::vector<RecognizedLine>();
      auto next = std::move(owner_.passes_.front());
      owner_.passes_.pop_front();
      return next;
    }

   private:
    FakeTextRecognizer& owner_;
  };

  std::deque<Result<std::vector<RecognizedLine>>> passes_;
  std::optional<std::string> refusal_;
  std::optional<std::string> thrown_;
  std::uint32_t max_dimension_ = 10000;
  std::vector<Seen> seen_;
};

}  // namespace tav::platform
