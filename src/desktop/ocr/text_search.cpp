/*
 * Runs text recognition over a picture at falling sizes and turns the recognised words into a
 * phrase match or plain text. Each pass shrinks the picture if needed, hands it to an engine and
 * yields lines plus a factor; the phrase search uses that factor and the picture's screen position
 * to place its match. Lines and factor belong together, so a factor from one pass must not be used
 * with the lines of another.
 */
#include "desktop/ocr/text_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/text/unicode.h"

namespace tav::desktop::ocr {
namespace {

using platform::RecognizedLine;
using platform::ScreenImage;

// The order decides the result: a match in an earlier pass ends the search, even if a later one
// would give a shorter run.
constexpr std::array<std::uint32_t, 3> kPassDivisors{1, 2, 4};

// A float from the engine as a 32-bit integer: saturating at the range, not-a-number as 0.
std::int64_t saturated(double value) {
  // Tested first because clamp passes not-a-number through, and converting that to an integer is
  // undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(std::clamp(value,
                                              static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

// Brings 64-bit sums of positions and sizes back into the range of a Rect member.
std::int32_t clamped32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Kept in 64 bits so that x + width cannot overflow when the union is built.
struct ScreenBox {
  std::int64_t x, y, width, height;
};

// Positions round towards zero and sizes round up, each on its own. With factor 2 and left 100, a
// word at x 10.6 and 5.3 wide gets x 100 + 21 = 121 and width 11.
ScreenBox screen_box(const platform::RecognizedWord& word, double factor, std::int32_t left,
                     std::int32_t top) {
  return ScreenBox{
      .x = clamped32(left + saturated(std::trunc(static_cast<double>(word.x) * factor))),
      .y = clamped32(top + saturated(std::trunc(static_cast<double>(word.y) * factor))),
      .width = saturated(std::ceil(static_cast<double>(word.width) * factor)),
      .height = saturated(std::ceil(static_cast<double>(word.height) * factor)),
  };
}

std::uint32_t reduced_side(std::uint32_t side, double scale) {
  const double product = std::clamp(static_cast<double>(side) * scale, 0.0, 4294967295.0);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(product));
}

// Besides the lines, hands back through `factor` what maps their coordinates to the unreduced
// picture. It is set before recognition starts.
Result<std::vector<RecognizedLine>> recognize_pass(platform::TextRecognizer& recognizer,
                                                   const ScreenImage& picture, std::uint32_t divisor,
                                                   double& factor) {
  auto engine = recognizer.create_engine();
  if (!engine) return Error("OCR: no recognizer for the account's languages: " + engine.error().text());
  TAV_TRY(const std::uint32_t max_dimension, engine.value()->max_image_dimension());
  const ReducedPicture reduced = reduce_for_pass(picture, divisor, max_dimension);
  factor = reduced.factor;
  // A picture within the engine's reach at this pass goes as it is.
  if (reduced.pixels.empty()) return engine.value()->recognize(picture.pixels, picture.width, picture.height);
  return engine.value()->recognize(reduced.pixels, reduced.width, reduced.height);
}

}  // namespace

std::vector<std::uint8_t> box_filter(const ScreenImage& picture, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t w = picture.width;
  const std::uint64_t h = picture.height;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  // The source columns of each output column, computed once for all rows.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> columns(width);
  for (std::uint64_t x = 0; x < width; ++x) {
    // Neighbouring blocks meet without gap or overlap when shrinking: 5 source columns onto 2 give
    // 0 to 2 and 2 to 5, ends excluded. The start + 1 keeps a block from being empty when there
    // are more output than source columns.
    const std::uint64_t start = x * w / width;
    columns[x] = {start, std::min(std::max((x + 1) * w / width, start + 1), w)};
  }
  // One output row of channel sums, reused for all rows and therefore cleared at the start of
  // each.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 4);
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t row_start = y * h / height;
    const std::uint64_t row_end = std::min(std::max((y + 1) * h / height, row_start + 1), h);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint64_t row = row_start; row < row_end; ++row) {
      // Rows are taken as tightly packed, four bytes a pixel, so the picture must hold width ×
      // height × 4 bytes.
      const std::uint8_t* source = picture.pixels.data() + row * w * 4;
      for (std::uint64_t x = 0; x < width; ++x) {
        std::uint64_t* sum = sums.data() + x * 4;
        for (std::uint64_t column = columns[x].first; column < columns[x].second; ++column) {
          const std::uint8_t* pixel = source + column * 4;
          sum[0] += pixel[0];
          sum[1] += pixel[1];
          sum[2] += pixel[2];
          sum[3] += pixel[3];
        }
      }
    }
    std::uint8_t* target = out.data() + y * width * 4;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t count = (columns[x].second - columns[x].first) * (row_end - row_start);
      for (std::size_t channel = 0; channel < 4; ++channel) {
        target[x * 4 + channel] = static_cast<std::uint8_t>(sums[x * 4 + channel] / count);
      }
    }
  }
  return out;
}

ReducedPicture reduce_for_pass(const ScreenImage& picture, std::uint32_t divisor,
                               std::uint32_t max_dimension) {
  const std::uint32_t larger = std::max(picture.width, picture.height);
  // The stronger reduction wins. For 4000 × 1000 and an engine limit of 2500, divisor 1 gives
  // 0.625 and 2500 × 625, while divisor 2 gives 0.5 and 2000 × 500.
  const double scale =
      std::min(1.0 / static_cast<double>(divisor),
               static_cast<double>(max_dimension) / static_cast<double>(std::max<std::uint32_t>(larger, 1)));
  // The pixels stay empty to save a copy; the caller takes that as the sign to use the original
  // picture.
  if (scale >= 1) return ReducedPicture{.width = picture.width, .height = picture.height, .factor = 1};
  ReducedPicture reduced;
  reduced.width = reduced_side(picture.width, scale);
  reduced.height = reduced_side(picture.height, scale);
  reduced.pixels = box_filter(picture, reduced.width, reduced.height);
  // Computed from the truncated width, not from the scale: 1001 columns at 0.5 become 500, so the
  // factor is 2.002. It serves both axes.
  reduced.factor = static_cast<double>(picture.width) / static_cast<double>(reduced.width);
  return reduced;
}

// Grows a run of words from each start until the joined text holds the phrase. This is a substring
// test, so "ok" is also found inside "book".
std::optional<OcrMatch> find_phrase(const std::vector<RecognizedLine>& lines, std::string_view wanted,
                                    double factor, std::int32_t left, std::int32_t top) {
  struct Best {
    const RecognizedLine* line;
    std::size_t first;
    std::size_t last;
  };
  std::optional<Best> best;
  std::vector<std::string> lowered;
  std::string phrase;
  for (const RecognizedLine& line : lines) {
    lowered.clear();
    for (const auto& word : line.words) lowered.push_back(text::to_lower(word.text));
    for (std::size_t first = 0; first < lowered.size(); ++first) {
      // A longer run than the best one cannot win any more.
      const std::size_t longest = best ? best->last - best->first : lowered.size();
      phrase.clear();
      // Once a match exists, only runs with fewer words are tried, which also lets the first of
      // equals stand. After a match of three words the limit is 2, so runs of one or two words
      // remain; after a single word it is 0 and nothing more is tried.
      for (std::size_t last = first; last < lowered.size() && last - first < longest + (best ? 0 : 1);
           ++last) {
        const std::size_t before = phrase.size();
        if (last > first) phrase += ' ';
        phrase += lowered[last];
        // Only an occurrence that reaches into the word just added is new.
        const std::size_t from = before >= wanted.size() ? before - wanted.size() + 1 : 0;
        if (phrase.find(wanted, from) != std::string::npos) {
          // The run can still carry words ahead of the phrase. For "ok" in "Press OK" the first
          // start records both words, then the second start replaces them with the one.
          best = Best{&line, first, last};
          break;
        }
      }
    }
  }
  if (!best) return std::nullopt;
  OcrMatch match;
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
  std::int64_t min_x = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_y = std::numeric_limits<std::int64_t>::max();
  // A run has at least one word, so the extreme starting values are always replaced.
  for (std::size_t index = best->first; index <= best->last; ++index) {
    const auto& word = best->line->words[index];
    if (index > best->first) match.text += ' ';
    match.text += word.text;
    const ScreenBox box = screen_box(word, factor, left, top);
    min_x = std::min(min_x, box.x);
    min_y = std::min(min_y, box.y);
    right = std::max(right, box.x + box.width);
    bottom = std::max(bottom, box.y + box.height);
  }
  match.bounds =
      Rect{clamped32(min_x), clamped32(min_y), clamped32(right - min_x), clamped32(bottom - min_y)};
  return match;
}

Result<std::optional<OcrMatch>> ocr_find_text(platform::TextRecognizer& recognizer,
                                              const ScreenImage& picture, std::string_view text) {
  // Collapsing leaves single blanks, the same separator the search puts between words, and both
  // sides are lower-cased by the same function.
  const std::string wanted = text::to_lower(text::normalize_whitespace(text));
  if (wanted.empty()) return Error("an ocr selector needs text");
  for (const std::uint32_t divisor : kPassDivisors) {
    double factor = 1;
    TAV_TRY(const auto lines, recognize_pass(recognizer, picture, divisor, factor));
    if (auto match = find_phrase(lines, wanted, factor, picture.left, picture.top)) return match;
  }
  // Finding nothing is a success holding no match, distinct from an error.
  return std::optional<OcrMatch>();
}

Result<std::string> ocr_read_text(platform::TextRecognizer& recognizer, const ScreenImage& picture) {
  for (const std::uint32_t divisor : kPassDivisors) {
    double factor = 1;
    TAV_TRY(const auto lines, recognize_pass(recognizer, picture, divisor, factor));
    // Only a pass without lines leads to the next one; a line with empty text still ends the loop.
    // The factor goes unused, as no rectangles are returned.
    if (lines.empty()) continue;
    std::string joined;
    for (std::size_t index = 0; index < lines.size(); ++index) {
      if (index > 0) joined += '\n';
      joined += lines[index].text;
    }
    return joined;
  }
  return std::string();
}

}  // namespace tav::desktop::ocr
