// Text read from a picture of the screen, for apps that draw text UI Automation cannot see: the
// shortest run of recognised words on one line that holds a wanted text, with its screen
// rectangle, or all recognised lines as text.
//
// Each operation tries up to three passes, the picture reduced by 1, 2 and 4 (and always to the
// engine's largest dimension), and stops at the first pass that yields something. A new engine
// serves every pass. Every failure is an error of the worker's "error" kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "platform/screen_capture.h"
#include "platform/text_recognizer.h"

namespace tav::desktop::ocr {

struct OcrMatch {
  // The matched words as recognised, joined by single blanks.
  std::string text;
  // The union of the matched words' rectangles.
  Rect bounds;
  friend bool operator==(const OcrMatch&, const OcrMatch&) = default;
};

// The shortest run of words on one line whose lower-cased text holds `text` (white space
// collapsed, lower-cased); none when no pass finds it. Fails with "an ocr selector needs text" for
// a text of blanks only.
Result<std::optional<OcrMatch>> ocr_find_text(platform::TextRecognizer& recognizer,
                                              const platform::ScreenImage& picture, std::string_view text);

// The recognised lines joined by line feeds; empty when no pass sees a line.
Result<std::string> ocr_read_text(platform::TextRecognizer& recognizer, const platform::ScreenImage& picture);

// The parts of the search, for their tests and the bench.

// A picture handed to the engine, and the factor that maps its coordinates back.
struct ReducedPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double factor = 1;
};

// The picture for the pass with `divisor`: unchanged below scale 1, else box-filtered to
// max(1, side × scale) with scale = min(1 / divisor, max_dimension / larger side).
ReducedPicture reduce_for_pass(const platform::ScreenImage& picture, std::uint32_t divisor,
                               std::uint32_t max_dimension);

// `picture` box-filtered to `width` × `height` (each at least 1): every output pixel averages its
// block of source pixels per channel, rounding down.
std::vector<std::uint8_t> box_filter(const platform::ScreenImage& picture, std::uint32_t width,
                                     std::uint32_t height);

// The best match of `wanted` (already collapsed and lower-cased) among `lines`: the shortest run,
// the first found among equals (earlier line, then earlier start word); word rectangles mapped to
// the screen by `factor` and the picture's position.
std::optional<OcrMatch> find_phrase(const std::vector<platform::RecognizedLine>& lines,
                                    std::string_view wanted, double factor, std::int32_t left,
                                    std::int32_t top);

}  // namespace tav::desktop::ocr
