// Work on decoded images: cutting a rectangle out of a screenshot, comparing a screenshot with a
// baseline pixel by pixel, and finding where a small template image lies inside a screenshot.
//
// All three are plain computations on images in memory, with no state between calls; every
// failure is a plain message that the caller words further.
//
// The template search bounds its own work: searches of at most 4096 samples over at most 2000000
// positions, and templates under 24 pixels on a side whose samples times positions stay within the
// product of those two, are scanned exhaustively; the others are first searched at half size, and
// only the 48 best coarse positions are refined at full size within two pixels each way. A search
// ends when its caller asks it to, and fails once it has done `kTemplateSearchWorkLimit` units of
// work (counted, not timed, so that its answer is the same on every machine and in every build). A
// running difference stops at
// the budget the threshold leaves, the samples are interleaved so that the first ones cover the whole
// template, and the threshold rises to the best score found, so that poor positions are dropped after a few
// samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "runner/image/png.h"

namespace tav::runner::image {

// A rectangle in the pixels of the image it is applied to, origin at the top-left corner. Its right
// and bottom edges saturate at 2^32 - 1 instead of wrapping.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::uint32_t right() const;
  std::uint32_t bottom() const;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct ImageComparison {
  // mismatched_pixels / total_pixels, or 0 when no pixel was compared.
  double mismatch_ratio = 0;
  // Compared pixels of which any of R, G, B or A differs.
  std::uint64_t mismatched_pixels = 0;
  // All pixels minus the ignored ones.
  std::uint64_t total_pixels = 0;

  friend bool operator==(const ImageComparison&, const ImageComparison&) = default;
};

struct TemplateMatch {
  // Above 0 and at most 1; 1 is an exact colour match of every opaque template pixel.
  double score = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const TemplateMatch&, const TemplateMatch&) = default;
};

// The part of `image` inside `rect`, clipped to the image. Fails when nothing of the rectangle lies
// inside the image or it is empty: "crop region (x, y, WxH) is outside WxH image".
Result<RgbaImage> crop_image(const RgbaImage& image, const PixelRect& rect);

// Compares `actual` (the screenshot) with `expected` (the baseline): a pixel is mismatched when any
// of its four bytes differs. Pixels inside any of `ignore` count in neither total. Fails when the
// sizes differ ("image dimensions differ: expected WxH, got WxH").
Result<ImageComparison> compare_images(const RgbaImage& actual, const RgbaImage& expected,
                                       std::span<const PixelRect> ignore);

// The work one template search may do: positions scored, tile sums of its bound looked at and
// pixels compared, one unit each. About 5 s of processor time in the optimised build for the
// costliest searches (a template of thousands of pixels a side), far less for most.
inline constexpr std::uint64_t kTemplateSearchWorkLimit = 2'000'000'000;

// The best place of `templ` inside `screenshot` with a score of at least `threshold`, or none when
// no place reaches it (a template larger than the screenshot included). Template pixels of alpha 0
// take no part. Fails for a threshold outside (0, 1], an empty template and a template without any
// opaque pixel.
// `stop`, when given, is polled after every position; once set (from another thread), the search
// fails with "the template search was stopped". Past `work_limit` units of work it fails with "the
// template search (WxH in a WxH screenshot) did not end within its N units of work; ...".
Result<std::optional<TemplateMatch>> find_template(const RgbaImage& screenshot, const RgbaImage& templ,
                                                   double threshold, const std::atomic<bool>* stop = nullptr,
                                                   std::uint64_t work_limit = kTemplateSearchWorkLimit);

// The image at half its size (at least 1x1), each pixel the truncated mean of a 2x2 block; an odd
// last row or column is used twice. A step of the template search, open for its tests.
RgbaImage half_size(const RgbaImage& image);

}  // namespace tav::runner::image
