#include "runner/image/compare.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/text/number.h"

namespace tav::runner::image {
namespace {

constexpr std::uint32_t kMaxEdge = std::numeric_limits<std::uint32_t>::max();
// Templates narrower or shorter than this are always scanned at full size.
constexpr std::uint64_t kMinCoarseSide = 24;
// Larger templates are scanned at full size only while both of these hold.
constexpr std::uint64_t kMaxExhaustiveSamples = 4096;
constexpr std::uint64_t kMaxExhaustivePositions = 2000000;
// Narrow templates are scanned at full size only while their samples times their positions stay
// within what the two bounds above allow a larger one; past it they are searched at half size too.
constexpr std::uint64_t kMaxExhaustiveWork = kMaxExhaustiveSamples * kMaxExhaustivePositions;
// Coarse positions that go on to full size, and how far around each one is searched.
constexpr std::size_t kMaxCandidates = 48;
constexpr std::uint64_t kRefineRadius = 2;
// The coarse scan accepts positions this much below the threshold: halving blurs edges.
constexpr double kCoarseSlack = 0.15;
// The largest difference of one sample: three channels of 255.
constexpr std::uint64_t kMaxSampleDifference = 765;
// The running difference is compared with the budget once per this many samples; it only grows,
// so a later check fails exactly the positions that an earlier one would have.
constexpr std::size_t kSampleBlock = 16;
// Interleaved samples tried at a position that the bound let through, before the whole sum: spread
// over the template, they end most positions of busy areas early.
constexpr std::size_t kHeadSamples = 64;
// The sides of the template tiles whose sums bound the difference, after the whole template.
constexpr std::uint32_t kCoarseBoundTile = 16;
constexpr std::uint32_t kFineBoundTile = 8;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > kMaxEdge - b ? kMaxEdge : a + b; }

// Whether a search must end now: its caller asked it to, or it has done the work it may do. The
// work is counted, not timed, so that a search ends at the same place, with the same answer, on any
// machine and in any build: one unit per position scored, per tile sum of the bound looked at and
// per pixel compared (each pixel of a row summed whole, transparent ones included). Looked at after
// every position, so that no more than one position's work passes the bound.
class SearchBudget {
 public:
  SearchBudget(const std::atomic<bool>* stop, std::uint64_t work_limit) : stop_(stop), limit_(work_limit) {}

  // Counts `work` units and says whether the search must end now.
  bool spend(std::uint64_t work) {
    used_ += work;
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) stopped_ = true;
    if (used_ > limit_) exhausted_ = true;
    return stopped_ || exhausted_;
  }
  bool was_stopped() const { return stopped_; }
  bool exhausted() const { return exhausted_ && !stopped_; }

 private:
  const std::atomic<bool>* stop_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  bool stopped_ = false;
  bool exhausted_ = false;
};

std::uint32_t load_pixel(const std::uint8_t* pixel) {
  std::uint32_t value = 0;
  std::memcpy(&value, pixel, sizeof value);
  return value;
}

// Opaque template pixels, kept as offsets into the pixels of the image they are compared with so
// that the inner loop does no multiplication.
struct Samples {
  std::vector<std::size_t> offsets;  // byte offset of the pixel relative to the placed corner
  std::vector<std::uint8_t> colors;  // r, g, b per sample
  std::uint64_t max_difference = 0;  // 765 per sample

  std::size_t size() const { return offsets.size(); }

  void add(std::size_t offset, const std::uint8_t* pixel) {
    offsets.push_back(offset);
    colors.insert(colors.end(), pixel, pixel + 3);
    max_difference += kMaxSampleDifference;
  }
};

// The template's opaque pixels in step x step interleaved passes, so that the first samples are
// spread over the whole template and a poor position is dropped early.
Samples interleaved_samples(const RgbaImage& templ, std::uint32_t screenshot_width) {
  std::uint32_t step = std::min(templ.width, templ.height) / 4;
  step = std::clamp<std::uint32_t>(step, 1, 4);
  Samples samples;
  for (std::uint32_t phase_y = 0; phase_y < step; ++phase_y) {
    for (std::uint32_t phase_x = 0; phase_x < step; ++phase_x) {
      for (std::uint32_t y = phase_y; y < templ.height; y += step) {
        for (std::uint32_t x = phase_x; x < templ.width; x += step) {
          const std::uint8_t* pixel = templ.pixels.data() + (std::size_t{y} * templ.width + x) * 4;
          if (pixel[3] == 0) continue;
          samples.add((std::size_t{y} * screenshot_width + x) * 4, pixel);
        }
      }
    }
  }
  return samples;
}

// The opaque pixels in row order, for the coarse scan.
Samples row_samples(const RgbaImage& templ, std::uint32_t screenshot_width) {
  Samples samples;
  for (std::uint32_t y = 0; y < templ.height; ++y) {
    for (std::uint32_t x = 0; x < templ.width; ++x) {
      const std::uint8_t* pixel = templ.pixels.data() + (std::size_t{y} * templ.width + x) * 4;
      if (pixel[3] == 0) continue;
      samples.add((std::size_t{y} * screenshot_width + x) * 4, pixel);
    }
  }
  return samples;
}

// The largest difference a position may sum up to and still reach `threshold`, plus one unit of
// slack so that the early stop never drops a position that the final test would keep.
std::uint64_t difference_budget(double threshold, std::uint64_t max_difference) {
  return text::saturating_cast<std::uint64_t>(
             std::floor((1.0 - threshold) * static_cast<double>(max_difference))) +
         1;
}

// Adds the colour differences of samples [first, last) placed with their corner at `corner` (a byte
// offset into the screenshot's pixels) to `sum`, and the samples compared to `work`; false once it
// passes `budget`.
bool add_differences(const std::uint8_t* corner, const Samples& samples, std::size_t first, std::size_t last,
                     std::uint64_t budget, std::uint64_t& sum, std::uint64_t& work) {
  const std::size_t* offsets = samples.offsets.data();
  const std::uint8_t* colors = samples.colors.data();
  for (std::size_t start = first; start < last; start += kSampleBlock) {
    const std::size_t end = std::min(last, start + kSampleBlock);
    std::uint32_t block_sum = 0;
    for (std::size_t idx = start; idx < end; ++idx) {
      const std::uint8_t* pixel = corner + offsets[idx];
      const std::uint8_t* color = colors + idx * 3;
      block_sum += static_cast<std::uint32_t>(std::abs(int{pixel[0]} - int{color[0]}) +
                                              std::abs(int{pixel[1]} - int{color[1]}) +
                                              std::abs(int{pixel[2]} - int{color[2]}));
    }
    sum += block_sum;
    work += end - start;
    if (sum > budget) return false;
  }
  return true;
}

// The summed colour difference of all samples placed at `corner`, or none once it passes `budget`.
std::optional<std::uint64_t> placed_difference(const std::uint8_t* corner, const Samples& samples,
                                               std::uint64_t budget, std::uint64_t& work) {
  std::uint64_t sum = 0;
  if (!add_differences(corner, samples, 0, samples.size(), budget, sum, work)) return std::nullopt;
  return sum;
}

// A lower bound of the colour difference at any position, from per-channel sums over tiles of the
// template: |sum of (P - t)| never exceeds the sum of |P - t|. In the flat areas of a screenshot,
// where the running difference grows slowly and a position would cost every sample, the bound
// rules the position out with a few table lookups. It only skips positions that would fail, so the
// search finds exactly what it finds without it.
class DifferenceBound {
 public:
  DifferenceBound(const RgbaImage& screenshot, const RgbaImage& templ)
      : width_(std::size_t{screenshot.width} + 1) {
    // Summed-area tables of R, G and B, interleaved per corner; kept per thread so that a run of
    // searches does not fault in fresh pages each time.
    thread_local std::vector<std::uint32_t> table;
    const std::size_t size = width_ * (std::size_t{screenshot.height} + 1) * 3;
    if (table.size() != size) table.resize(size);
    // Every entry is written below except the top row and the left column, which are zero.
    std::fill_n(table.begin(), width_ * 3, 0);
    for (std::size_t row = 1; row <= screenshot.height; ++row)
      std::fill_n(table.begin() + row * width_ * 3, 3, 0);
    for (std::size_t y = 0; y < screenshot.height; ++y) {
      std::array<std::uint32_t, 3> row{};
      const std::uint8_t* pixel = screenshot.pixels.data() + y * screenshot.width * 4;
      std::uint32_t* above = table.data() + y * width_ * 3;
      std::uint32_t* out = above + width_ * 3;
      for (std::size_t x = 0; x < screenshot.width; ++x, pixel += 4) {
        for (std::size_t channel = 0; channel < 3; ++channel) {
          row[channel] += pixel[channel];
          out[(x + 1) * 3 + channel] = above[(x + 1) * 3 + channel] + row[channel];
        }
      }
    }
    table_ = table.data();
    add_tiles(templ);
  }

  // Whether every position with its corner at (x, y) sums to more than `budget`, or to at least
  // `best_sum` when a best exists. Adds the tiles looked at to `work`.
  bool rules_out(std::uint64_t x, std::uint64_t y, std::uint64_t budget,
                 std::optional<std::uint64_t> best_sum, std::uint64_t& work) const {
    if (best_sum && *best_sum == 0) return true;  // nothing beats a perfect match
    const std::uint64_t limit = best_sum ? std::min(budget, *best_sum - 1) : budget;
    // Coarse tiles first: a finer partition only tightens the bound, at a higher cost.
    for (const std::vector<Tile>& level : levels_) {
      std::uint64_t bound = 0;
      for (const Tile& tile : level) {
        const std::uint32_t* top_left = table_ + ((y + tile.y) * width_ + x + tile.x) * 3;
        const std::uint32_t* top_right = top_left + std::size_t{tile.width} * 3;
        const std::uint32_t* bottom_left = top_left + std::size_t{tile.height} * width_ * 3;
        const std::uint32_t* bottom_right = bottom_left + std::size_t{tile.width} * 3;
        for (std::size_t channel = 0; channel < 3; ++channel) {
          const std::int64_t area = std::int64_t{bottom_right[channel]} - top_right[channel] -
                                    bottom_left[channel] + top_left[channel];
          bound += static_cast<std::uint64_t>(std::abs(area - tile.sums[channel]));
        }
        ++work;
        if (bound > limit) return true;
      }
    }
    return false;
  }

 private:
  struct Tile {
    std::uint32_t x, y, width, height;
    std::array<std::int64_t, 3> sums;
  };

  // Only tiles without transparent pixels take part: their pixels are all samples.
  void add_tiles(const RgbaImage& templ) {
    for (const std::uint32_t side : {std::max(templ.width, templ.height), kCoarseBoundTile, kFineBoundTile}) {
      std::vector<Tile>& level = levels_.emplace_back();
      for (std::uint32_t top = 0; top < templ.height; top += side) {
        for (std::uint32_t left = 0; left < templ.width; left += side) {
          if (std::optional<Tile> tile = opaque_tile(templ, left, top, side)) level.push_back(*tile);
        }
      }
    }
  }

  static std::optional<Tile> opaque_tile(const RgbaImage& templ, std::uint32_t left, std::uint32_t top,
                                         std::uint32_t side) {
    Tile tile{left, top, std::min(side, templ.width - left), std::min(side, templ.height - top), {}};
    for (std::uint32_t y = top; y < top + tile.height; ++y) {
      for (std::uint32_t x = left; x < left + tile.width; ++x) {
        const std::uint8_t* pixel = templ.pixels.data() + (std::size_t{y} * templ.width + x) * 4;
        if (pixel[3] == 0) return std::nullopt;
        for (std::size_t channel = 0; channel < 3; ++channel) tile.sums[channel] += pixel[channel];
      }
    }
    return tile;
  }

  std::size_t width_;
  const std::uint32_t* table_ = nullptr;
  std::vector<std::vector<Tile>> levels_;
};

// The template as whole rows for the final sum at a position: its bytes with the alpha byte and
// transparent pixels masked out, so that a plain byte loop (which the compiler vectorizes) adds up
// exactly the samples' differences, in another order.
class TemplateRows {
 public:
  TemplateRows(const RgbaImage& templ, std::uint32_t screenshot_width)
      : row_bytes_(std::size_t{templ.width} * 4),
        stride_(std::size_t{screenshot_width} * 4),
        height_(templ.height) {
    colors_.resize(templ.pixels.size());
    masks_.resize(templ.pixels.size());
    for (std::size_t idx = 0; idx < templ.pixels.size(); idx += 4) {
      const bool opaque = templ.pixels[idx + 3] != 0;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        masks_[idx + channel] = opaque ? 0xFF : 0;
        colors_[idx + channel] = opaque ? templ.pixels[idx + channel] : 0;
      }
    }
  }

  // The difference at `corner`, or none once it passes `limit` (checked after each row). Adds the
  // pixels compared to `work`.
  std::optional<std::uint64_t> difference(const std::uint8_t* corner, std::uint64_t limit,
                                          std::uint64_t& work) const {
    std::uint64_t sum = 0;
    for (std::size_t row = 0; row < height_; ++row) {
      const std::uint8_t* screen = corner + row * stride_;
      const std::uint8_t* colors = colors_.data() + row * row_bytes_;
      const std::uint8_t* masks = masks_.data() + row * row_bytes_;
      std::uint32_t row_sum = 0;
      for (std::size_t idx = 0; idx < row_bytes_; ++idx) {
        row_sum += static_cast<std::uint32_t>(
            std::abs(int{static_cast<std::uint8_t>(screen[idx] & masks[idx])} - int{colors[idx]}));
      }
      sum += row_sum;
      work += row_bytes_ / 4;
      if (sum > limit) return std::nullopt;
    }
    return sum;
  }

 private:
  std::size_t row_bytes_;
  std::size_t stride_;
  std::size_t height_;
  std::vector<std::uint8_t> colors_;
  std::vector<std::uint8_t> masks_;
};

// The best position so far and the threshold that a later one must reach to replace it.
class BestPosition {
 public:
  // `bound` may be null: the few positions of a refinement do not pay for its tables.
  BestPosition(double threshold, const DifferenceBound* bound, const TemplateRows& rows)
      : threshold_(threshold), bound_(bound), rows_(rows) {}

  double threshold() const { return threshold_; }
  const std::optional<TemplateMatch>& match() const { return best_; }
  bool is_perfect() const { return best_ && best_->score >= 1.0; }

  // Scores the position (x, y) and keeps it when it passes and beats the best so far: an equal
  // score never replaces an earlier one. The bound drops most positions, the first interleaved
  // samples most of the rest; what remains is summed whole. Answers the work it did.
  std::uint64_t score(const RgbaImage& screenshot, const Samples& samples, const RgbaImage& templ,
                      std::uint64_t x, std::uint64_t y) {
    std::uint64_t work = 1;
    score_counting(screenshot, samples, templ, x, y, work);
    return work;
  }

 private:
  void score_counting(const RgbaImage& screenshot, const Samples& samples, const RgbaImage& templ,
                      std::uint64_t x, std::uint64_t y, std::uint64_t& work) {
    if (best_sum_ && *best_sum_ == 0) return;  // nothing beats a perfect match
    const std::uint64_t budget = difference_budget(threshold_, samples.max_difference);
    // A position that sums to the best's difference or more cannot replace it either.
    const std::uint64_t limit = best_sum_ ? std::min(budget, *best_sum_ - 1) : budget;
    const std::uint8_t* corner = screenshot.pixels.data() + (y * screenshot.width + x) * 4;
    if (bound_ != nullptr && bound_->rules_out(x, y, budget, best_sum_, work)) return;
    std::uint64_t head_sum = 0;
    if (!add_differences(corner, samples, 0, std::min(samples.size(), kHeadSamples), limit, head_sum, work)) {
      return;
    }
    const std::optional<std::uint64_t> total = rows_.difference(corner, limit, work);
    if (!total) return;
    const std::uint64_t sum = *total;
    const double score = 1.0 - static_cast<double>(sum) / static_cast<double>(samples.max_difference);
    if (score < threshold_) return;
    if (best_ && score <= best_->score) return;
    best_ = TemplateMatch{score, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), templ.width,
                          templ.height};
    best_sum_ = sum;
    threshold_ = score;
  }

  double threshold_;
  const DifferenceBound* bound_;
  const TemplateRows& rows_;
  std::optional<TemplateMatch> best_;
  // The difference of the best position: a position needs less to beat it.
  std::optional<std::uint64_t> best_sum_;
};

std::optional<TemplateMatch> exhaustive_search(const RgbaImage& screenshot, const RgbaImage& templ,
                                               const Samples& samples, double threshold,
                                               SearchBudget& budget) {
  const DifferenceBound bound(screenshot, templ);
  const TemplateRows rows(templ, screenshot.width);
  BestPosition best(threshold, &bound, rows);
  for (std::uint64_t y = 0; y + templ.height <= screenshot.height; ++y) {
    for (std::uint64_t x = 0; x + templ.width <= screenshot.width; ++x) {
      if (budget.spend(best.score(screenshot, samples, templ, x, y))) return std::nullopt;
      if (best.is_perfect()) return best.match();
    }
  }
  return best.match();
}

struct Candidate {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  double score = 0;
};

// The best coarse positions, in full-size pixels, highest score first; among equal scores the one
// found first stays first.
std::vector<Candidate> coarse_candidates(const RgbaImage& screenshot, const RgbaImage& templ,
                                         double threshold, SearchBudget& budget) {
  const RgbaImage half_screenshot = half_size(screenshot);
  const RgbaImage half_template = half_size(templ);
  const Samples samples = row_samples(half_template, half_screenshot.width);
  std::vector<Candidate> candidates;
  if (samples.size() == 0) return candidates;
  const std::uint64_t coarse_budget =
      difference_budget(std::max(threshold - kCoarseSlack, 0.0), samples.max_difference);
  candidates.reserve(kMaxCandidates + 1);
  for (std::uint64_t y = 0; y + half_template.height <= half_screenshot.height; ++y) {
    for (std::uint64_t x = 0; x + half_template.width <= half_screenshot.width; ++x) {
      const std::uint8_t* corner = half_screenshot.pixels.data() + (y * half_screenshot.width + x) * 4;
      std::uint64_t work = 1;
      const std::optional<std::uint64_t> sum = placed_difference(corner, samples, coarse_budget, work);
      if (budget.spend(work)) return {};
      if (!sum) continue;
      const double score = 1.0 - static_cast<double>(*sum) / static_cast<double>(samples.max_difference);
      if (candidates.size() == kMaxCandidates && score <= candidates.back().score) continue;
      // Inserting after every entry of an equal or higher score is what a stable sort would do.
      const auto place =
          std::upper_bound(candidates.begin(), candidates.end(), score,
                           [](double value, const Candidate& entry) { return value > entry.score; });
      candidates.insert(place, Candidate{2 * x, 2 * y, score});
      if (candidates.size() > kMaxCandidates) candidates.pop_back();
    }
  }
  return candidates;
}

std::optional<TemplateMatch> coarse_to_fine_search(const RgbaImage& screenshot, const RgbaImage& templ,
                                                   const Samples& samples, double threshold,
                                                   SearchBudget& budget) {
  const std::vector<Candidate> candidates = coarse_candidates(screenshot, templ, threshold, budget);
  if (budget.was_stopped() || budget.exhausted()) return std::nullopt;
  const TemplateRows rows(templ, screenshot.width);
  BestPosition best(threshold, nullptr, rows);
  const std::uint64_t max_x = screenshot.width - templ.width;
  const std::uint64_t max_y = screenshot.height - templ.height;
  std::unordered_set<std::uint64_t> visited;
  for (const Candidate& candidate : candidates) {
    const std::uint64_t top = candidate.y > kRefineRadius ? candidate.y - kRefineRadius : 0;
    const std::uint64_t left = candidate.x > kRefineRadius ? candidate.x - kRefineRadius : 0;
    const std::uint64_t bottom = std::min(candidate.y + kRefineRadius, max_y);
    const std::uint64_t right = std::min(candidate.x + kRefineRadius, max_x);
    for (std::uint64_t y = top; y <= bottom; ++y) {
      for (std::uint64_t x = left; x <= right; ++x) {
        if (!visited.insert((y << 32) | x).second) continue;
        if (budget.spend(best.score(screenshot, samples, templ, x, y))) return std::nullopt;
        if (best.is_perfect()) return best.match();
      }
    }
  }
  return best.match();
}

}  // namespace

std::uint32_t PixelRect::right() const { return saturating_add(x, width); }
std::uint32_t PixelRect::bottom() const { return saturating_add(y, height); }

Result<RgbaImage> crop_image(const RgbaImage& image, const PixelRect& rect) {
  const std::uint32_t left = std::min(rect.x, image.width);
  const std::uint32_t top = std::min(rect.y, image.height);
  const std::uint32_t right = std::min(rect.right(), image.width);
  const std::uint32_t bottom = std::min(rect.bottom(), image.height);
  if (rect.x >= right || rect.y >= bottom) {
    return make_error("crop region ({}, {}, {}x{}) is outside {}x{} image", rect.x, rect.y, rect.width,
                      rect.height, image.width, image.height);
  }
  RgbaImage cropped;
  cropped.width = right - left;
  cropped.height = bottom - top;
  cropped.pixels.resize(std::size_t{cropped.width} * cropped.height * 4);
  const std::size_t row_bytes = std::size_t{cropped.width} * 4;
  for (std::uint32_t row = 0; row < cropped.height; ++row) {
    const std::uint8_t* from = image.pixels.data() + ((std::size_t{top} + row) * image.width + left) * 4;
    std::memcpy(cropped.pixels.data() + row * row_bytes, from, row_bytes);
  }
  return cropped;
}

Result<ImageComparison> compare_images(const RgbaImage& actual, const RgbaImage& expected,
                                       std::span<const PixelRect> ignore) {
  if (actual.width != expected.width || actual.height != expected.height) {
    return make_error("image dimensions differ: expected {}x{}, got {}x{}", expected.width, expected.height,
                      actual.width, actual.height);
  }
  const std::uint32_t width = actual.width;
  const std::uint32_t height = actual.height;
  ImageComparison result;
  if (width == 0 || height == 0) return result;
  // Columns of the current row that an ignore region covers.
  std::vector<std::uint8_t> ignored(ignore.empty() ? 0 : width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* actual_row = actual.pixels.data() + std::size_t{y} * width * 4;
    const std::uint8_t* expected_row = expected.pixels.data() + std::size_t{y} * width * 4;
    if (ignore.empty()) {
      std::uint32_t row_mismatches = 0;
      for (std::uint32_t x = 0; x < width; ++x) {
        row_mismatches += load_pixel(actual_row + x * 4) != load_pixel(expected_row + x * 4) ? 1 : 0;
      }
      result.mismatched_pixels += row_mismatches;
      result.total_pixels += width;
      continue;
    }
    std::fill(ignored.begin(), ignored.end(), 0);
    for (const PixelRect& region : ignore) {
      if (y < region.y || y >= region.bottom() || region.x >= width) continue;
      const std::uint32_t end = std::min(region.right(), width);
      std::fill(ignored.begin() + region.x, ignored.begin() + end, 1);
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      if (ignored[x] != 0) continue;
      ++result.total_pixels;
      if (load_pixel(actual_row + x * 4) != load_pixel(expected_row + x * 4)) ++result.mismatched_pixels;
    }
  }
  if (result.total_pixels != 0) {
    result.mismatch_ratio =
        static_cast<double>(result.mismatched_pixels) / static_cast<double>(result.total_pixels);
  }
  return result;
}

RgbaImage half_size(const RgbaImage& image) {
  RgbaImage half;
  half.width = std::max<std::uint32_t>(image.width / 2, 1);
  half.height = std::max<std::uint32_t>(image.height / 2, 1);
  half.pixels.resize(std::size_t{half.width} * half.height * 4);
  const auto at = [&image](std::uint32_t x, std::uint32_t y) {
    return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  };
  for (std::uint32_t j = 0; j < half.height; ++j) {
    const std::uint32_t y0 = 2 * j;
    const std::uint32_t y1 = std::min(2 * j + 1, image.height - 1);
    for (std::uint32_t i = 0; i < half.width; ++i) {
      const std::uint32_t x0 = 2 * i;
      const std::uint32_t x1 = std::min(2 * i + 1, image.width - 1);
      std::uint8_t* out = half.pixels.data() + (std::size_t{j} * half.width + i) * 4;
      for (int channel = 0; channel < 4; ++channel) {
        const unsigned sum =
            unsigned{at(x0, y0)[channel]} + at(x1, y0)[channel] + at(x0, y1)[channel] + at(x1, y1)[channel];
        out[channel] = static_cast<std::uint8_t>(sum / 4);
      }
    }
  }
  return half;
}

Result<std::optional<TemplateMatch>> find_template(const RgbaImage& screenshot, const RgbaImage& templ,
                                                   double threshold, const std::atomic<bool>* stop,
                                                   std::uint64_t work_limit) {
  if (!(threshold > 0.0 && threshold <= 1.0)) {
    return make_error("template threshold must be in (0, 1], got {}", text::float_display(threshold));
  }
  if (templ.width == 0 || templ.height == 0) return Error("template image must not be empty");
  if (templ.width > screenshot.width || templ.height > screenshot.height)
    return std::optional<TemplateMatch>{};
  const Samples samples = interleaved_samples(templ, screenshot.width);
  if (samples.size() == 0) return Error("template image is completely transparent");
  const std::uint64_t positions =
      std::uint64_t{screenshot.width - templ.width + 1} * (screenshot.height - templ.height + 1);
  const bool narrow = templ.width < kMinCoarseSide || templ.height < kMinCoarseSide;
  const bool exhaustive =
      narrow ? positions <= kMaxExhaustiveWork / samples.size()
             : samples.size() <= kMaxExhaustiveSamples && positions <= kMaxExhaustivePositions;
  SearchBudget budget(stop, work_limit);
  std::optional<TemplateMatch> found =
      exhaustive ? exhaustive_search(screenshot, templ, samples, threshold, budget)
                 : coarse_to_fine_search(screenshot, templ, samples, threshold, budget);
  if (budget.was_stopped()) return Error("the template search was stopped");
  if (budget.exhausted()) {
    return make_error(
        "the template search ({}x{} in a {}x{} screenshot) did not end within its {} units of work; use a "
        "smaller or more distinctive template",
        templ.width, templ.height, screenshot.width, screenshot.height, work_limit);
  }
  return found;
}

}  // namespace tav::runner::image
