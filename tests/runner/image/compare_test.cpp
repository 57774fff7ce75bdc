#include "runner/image/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/result_matchers.h"

namespace tav::runner::image {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::Eq;
using ::testing::Optional;

using Pixel = std::array<std::uint8_t, 4>;

RgbaImage filled(std::uint32_t width, std::uint32_t height, Pixel color) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  for (std::size_t idx = 0; idx < std::size_t{width} * height; ++idx) {
    image.pixels.insert(image.pixels.end(), color.begin(), color.end());
  }
  return image;
}

void set_pixel(RgbaImage& image, std::uint32_t x, std::uint32_t y, Pixel color) {
  std::copy(color.begin(), color.end(), image.pixels.begin() + (std::size_t{y} * image.width + x) * 4);
}

Pixel pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  Pixel color{};
  std::copy_n(image.pixels.begin() + (std::size_t{y} * image.width + x) * 4, 4, color.begin());
  return color;
}

// An image with a different colour at every pixel, so that a template cut from it fits only where
// it was cut.
RgbaImage pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
  RgbaImage image = filled(width, height, {0, 0, 0, 255});
  std::uint32_t state = seed;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525U + 1013904223U;
      set_pixel(image, x, y,
                {static_cast<std::uint8_t>(state >> 24), static_cast<std::uint8_t>(state >> 16),
                 static_cast<std::uint8_t>(state >> 8), 255});
    }
  }
  return image;
}

void paste(RgbaImage& into, const RgbaImage& from, std::uint32_t left, std::uint32_t top) {
  for (std::uint32_t y = 0; y < from.height; ++y) {
    for (std::uint32_t x = 0; x < from.width; ++x) set_pixel(into, left + x, top + y, pixel_at(from, x, y));
  }
}

TEST(CropImage, ClipsToTheImageAndRefusesEmptyOrOutsideRegions) {
  RgbaImage image = pattern(100, 50);
  const Result<RgbaImage> corner = crop_image(image, {90, 40, 20, 20});
  ASSERT_TRUE(corner.has_value());
  EXPECT_EQ(corner.value().width, 10U);
  EXPECT_EQ(corner.value().height, 10U);
  EXPECT_EQ(pixel_at(corner.value(), 0, 0), pixel_at(image, 90, 40));
  EXPECT_EQ(pixel_at(corner.value(), 9, 9), pixel_at(image, 99, 49));

  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    PixelRect rect;
    const char* message;
  };
  for (const Case& c :
       {Case{{100, 0, 5, 5}, "crop region (100, 0, 5x5) is outside 100x50 image"},
        Case{{10, 10, 0, 5}, "crop region (10, 10, 0x5) is outside 100x50 image"},
        Case{{max, 0, max, 1}, "crop region (4294967295, 0, 4294967295x1) is outside 100x50 image"}}) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(crop_image(image, c.rect), FailsWith(c.message));
  }
  // An edge that would wrap past 2^32 saturates instead, so the rectangle still reaches the image.
  EXPECT_THAT(crop_image(image, {95, 0, max, 1}), HasValue(::testing::Field(&RgbaImage::width, 5U)));
}

TEST(CompareImages, CountsPixelsThatDifferInAnyByteOutsideTheIgnoredRegions) {
  const RgbaImage baseline = filled(100, 100, {10, 20, 30, 255});
  RgbaImage screenshot = baseline;
  set_pixel(screenshot, 0, 0, {10, 20, 30, 254});  // alpha alone differs
  set_pixel(screenshot, 50, 50, {11, 20, 30, 255});
  set_pixel(screenshot, 99, 99, {0, 0, 0, 0});

  struct Case {
    const char* name;
    std::vector<PixelRect> ignore;
    ImageComparison expected;
  };
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {"no regions", {}, {0.0003, 3, 10000}},
      {"whole image", {{0, 0, 100, 100}}, {0, 0, 0}},
      {"outside the image", {{200, 200, 10, 10}}, {0.0003, 3, 10000}},
      {"overlapping, reaching past the edge", {{40, 40, 20, 20}, {50, 50, max, max}}, {1.0 / 7200, 1, 7200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(compare_images(screenshot, baseline, c.ignore), HasValue(Eq(c.expected)));
  }
  EXPECT_THAT(compare_images(baseline, baseline, {}), HasValue(Eq(ImageComparison{0, 0, 10000})));
}

TEST(CompareImages, RefusesImagesOfDifferentSizes) {
  EXPECT_THAT(compare_images(filled(100, 50, {}), filled(100, 60, {}), {}),
              FailsWith("image dimensions differ: expected 100x60, got 100x50"));
}

TEST(HalfSize, AveragesBlocksAndReusesAnOddLastRowAndColumn) {
  RgbaImage image = filled(3, 1, {0, 0, 0, 0});
  set_pixel(image, 0, 0, {4, 8, 1, 3});
  set_pixel(image, 1, 0, {0, 0, 2, 0});
  set_pixel(image, 2, 0, {100, 0, 0, 255});
  const RgbaImage half = half_size(image);
  ASSERT_EQ(half.width, 1U);
  ASSERT_EQ(half.height, 1U);
  // Rows 0 and min(1, 0) = 0: each pixel of the block counts twice, sums truncated after dividing.
  EXPECT_EQ(pixel_at(half, 0, 0), (Pixel{2, 4, 1, 1}));
}

TEST(FindTemplate, RefusesBadThresholdsAndTemplates) {
  const RgbaImage screenshot = pattern(50, 50);
  const RgbaImage templ = pattern(5, 5);
  struct Case {
    double threshold;
    const char* message;
  };
  for (const Case& c :
       {Case{0.0, "template threshold must be in (0, 1], got 0"},
        Case{1.5, "template threshold must be in (0, 1], got 1.5"},
        Case{-0.5, "template threshold must be in (0, 1], got -0.5"},
        Case{std::numeric_limits<double>::quiet_NaN(), "template threshold must be in (0, 1], got NaN"}}) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(find_template(screenshot, templ, c.threshold), FailsWith(c.message));
  }
  EXPECT_THAT(find_template(screenshot, RgbaImage{}, 0.9), FailsWith("template image must not be empty"));
  EXPECT_THAT(find_template(screenshot, filled(5, 5, {9, 9, 9, 0}), 0.9),
              FailsWith("template image is completely transparent"));
  EXPECT_THAT(find_template(screenshot, pattern(51, 5), 0.9), HasValue(Eq(std::nullopt)));
}

TEST(FindTemplate, PrefersTheUpperThenTheLeftOfEqualMatches) {
  const RgbaImage templ = pattern(10, 10, 7);
  RgbaImage screenshot = pattern(80, 60, 3);
  paste(screenshot, templ, 40, 30);
  paste(screenshot, templ, 60, 10);
  EXPECT_THAT(find_template(screenshot, templ, 1.0),
              HasValue(Optional(Eq(TemplateMatch{1.0, 60, 10, 10, 10}))));
  paste(screenshot, templ, 5, 10);
  EXPECT_THAT(find_template(screenshot, templ, 1.0),
              HasValue(Optional(Eq(TemplateMatch{1.0, 5, 10, 10, 10}))));
}

TEST(FindTemplate, IgnoresTransparentTemplatePixelsAndScoresColourDistance) {
  RgbaImage templ = pattern(8, 8, 5);
  // A transparent border whose colour matches nothing on the screen must not lower the score.
  for (std::uint32_t idx = 0; idx < 8; ++idx) {
    set_pixel(templ, idx, 0, {255, 0, 255, 0});
    set_pixel(templ, 0, idx, {255, 0, 255, 0});
  }
  RgbaImage screenshot = filled(40, 30, {0, 0, 0, 255});
  paste(screenshot, templ, 12, 9);
  for (std::uint32_t idx = 0; idx < 8; ++idx) {
    set_pixel(screenshot, 12 + idx, 9, {0, 0, 0, 255});
    set_pixel(screenshot, 12, 9 + idx, {0, 0, 0, 255});
  }
  EXPECT_THAT(find_template(screenshot, templ, 1.0), HasValue(Optional(Eq(TemplateMatch{1.0, 12, 9, 8, 8}))));

  // One sample off by 49 in one channel: 49 / (765 * 49 samples) below a perfect score.
  const std::uint32_t x = 12 + 3;
  const std::uint32_t y = 9 + 3;
  Pixel color = pixel_at(screenshot, x, y);
  color[0] = static_cast<std::uint8_t>(color[0] >= 128 ? color[0] - 49 : color[0] + 49);
  set_pixel(screenshot, x, y, color);
  EXPECT_THAT(find_template(screenshot, templ, 1.0), HasValue(Eq(std::nullopt)));
  const Result<std::optional<TemplateMatch>> close_match = find_template(screenshot, templ, 0.99);
  ASSERT_TRUE(close_match.has_value() && close_match.value().has_value());
  EXPECT_EQ(close_match.value()->x, 12U);
  EXPECT_DOUBLE_EQ(close_match.value()->score, 1.0 - 49.0 / (765.0 * 49));
}

// The exhaustive scan written out plainly: every sample of every position, no early stop.
std::optional<TemplateMatch> plain_scan(const RgbaImage& screenshot, const RgbaImage& templ,
                                        double threshold) {
  std::optional<TemplateMatch> best;
  double current = threshold;
  std::uint64_t samples = 0;
  for (std::uint32_t y = 0; y < templ.height; ++y) {
    for (std::uint32_t x = 0; x < templ.width; ++x) samples += pixel_at(templ, x, y)[3] != 0 ? 1 : 0;
  }
  const double max_difference = 765.0 * static_cast<double>(samples);
  for (std::uint32_t y = 0; y + templ.height <= screenshot.height; ++y) {
    for (std::uint32_t x = 0; x + templ.width <= screenshot.width; ++x) {
      std::uint64_t sum = 0;
      for (std::uint32_t ty = 0; ty < templ.height; ++ty) {
        for (std::uint32_t tx = 0; tx < templ.width; ++tx) {
          const Pixel t = pixel_at(templ, tx, ty);
          if (t[3] == 0) continue;
          const Pixel p = pixel_at(screenshot, x + tx, y + ty);
          for (int channel = 0; channel < 3; ++channel)
            sum += static_cast<std::uint64_t>(std::abs(p[channel] - t[channel]));
        }
      }
      const double score = 1.0 - static_cast<double>(sum) / max_difference;
      if (score < current || (best && score <= best->score)) continue;
      best = TemplateMatch{score, x, y, templ.width, templ.height};
      current = score;
      if (score >= 1.0) return best;
    }
  }
  return best;
}

TEST(FindTemplate, SkipsOnlyPositionsThatCouldNotWin) {
  // Flat areas with a little noise, where differences grow slowly and near matches abound: the
  // bounds that skip positions must leave the outcome of the plain scan unchanged.
  std::uint32_t state = 5;
  const auto next = [&state] {
    state = state * 1664525U + 1013904223U;
    return state >> 24;
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    RgbaImage screenshot = filled(90, 70, {240, 240, 240, 255});
    for (int blob = 0; blob < 12; ++blob) {
      const std::uint32_t left = next() % 80;
      const std::uint32_t top = next() % 60;
      const Pixel color{static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next()),
                        static_cast<std::uint8_t>(next()), 255};
      for (std::uint32_t y = top; y < top + 10; ++y) {
        for (std::uint32_t x = left; x < left + 10; ++x) set_pixel(screenshot, x, y, color);
      }
    }
    const std::uint32_t side = round < 3 ? 30 : 12;
    RgbaImage templ =
        crop_image(screenshot, {next() % (90 - side), next() % (70 - side), side, side}).value();
    for (std::uint32_t idx = 0; idx < side * side / 3; ++idx) {
      const std::uint32_t x = next() % side;
      const std::uint32_t y = next() % side;
      Pixel color = pixel_at(templ, x, y);
      color[next() % 3] = static_cast<std::uint8_t>(next());
      if (round % 2 == 1 && idx % 5 == 0) color[3] = 0;
      set_pixel(templ, x, y, color);
    }
    for (const double threshold : {0.8, 0.95, 0.99}) {
      SCOPED_TRACE(threshold);
      EXPECT_THAT(find_template(screenshot, templ, threshold),
                  HasValue(Eq(plain_scan(screenshot, templ, threshold))));
    }
  }
}

TEST(FindTemplate, FindsALargeTemplateInALargeScreenshotAtHalfSizeFirst) {
  // 40x40 in 2000x1500 is more than 2000000 positions: the coarse-to-fine search.
  const RgbaImage templ = pattern(40, 40, 11);
  RgbaImage screenshot = filled(2000, 1500, {0, 0, 0, 255});
  paste(screenshot, templ, 1234, 876);
  EXPECT_THAT(find_template(screenshot, templ, 0.9),
              HasValue(Optional(Eq(TemplateMatch{1.0, 1234, 876, 40, 40}))));
  // More than 4096 samples take the same road in a small screenshot; a copy at odd coordinates is
  // found by the refinement around its coarse position.
  const RgbaImage large = pattern(70, 70, 13);
  RgbaImage shifted = filled(300, 200, {0, 0, 0, 255});
  paste(shifted, large, 101, 57);
  EXPECT_THAT(find_template(shifted, large, 0.9),
              HasValue(Optional(Eq(TemplateMatch{1.0, 101, 57, 70, 70}))));
}

// Before, a template under 24 pixels on a side was always scanned at full size: 23x2000 in
// 8192x2048 took seconds per attempt, and a search could not be stopped.
TEST(FindTemplate, ANarrowTemplateOverManyPositionsIsSearchedAtHalfSizeToo) {
  // 20x700 in 1600x1200: 14000 samples over 800000 positions, past the full-size scan's work.
  const RgbaImage templ = pattern(20, 700, 17);
  RgbaImage screenshot = filled(1600, 1200, {0, 0, 0, 255});
  paste(screenshot, templ, 777, 333);
  EXPECT_THAT(find_template(screenshot, templ, 0.9),
              HasValue(Optional(Eq(TemplateMatch{1.0, 777, 333, 20, 700}))));
}

// The bound is work done, not time taken: a search passes it or not at the same place on every
// machine and in every build, and it is looked at after every position, so that one row of many
// positions cannot run past it.
TEST(FindTemplate, FailsOnceItHasDoneTheWorkItMayDo) {
  const std::string advice = "; use a smaller or more distinctive template";
  // 40x40 in 400x300, the exhaustive scan.
  const RgbaImage templ = pattern(40, 40, 11);
  RgbaImage screenshot = filled(400, 300, {0, 0, 0, 255});
  paste(screenshot, templ, 123, 87);
  // 8x8 in 2000x8: one row of 1993 positions, the copy at its end.
  const RgbaImage small = pattern(8, 8, 29);
  RgbaImage strip = pattern(2000, 8, 31);
  paste(strip, small, 1992, 0);
  // 70x70 in a 300x200 screenshot of noise: the coarse-to-fine search.
  const RgbaImage large = pattern(70, 70, 13);
  RgbaImage noise = pattern(300, 200, 37);
  paste(noise, large, 101, 57);
  struct Case {
    const RgbaImage& screenshot;
    const RgbaImage& templ;
    std::uint64_t limit;
    std::string message;
  };
  const Case cases[] = {
      {screenshot, templ, 0,
       "the template search (40x40 in a 400x300 screenshot) did not end within its 0 units of work"},
      {screenshot, templ, 5000,
       "the template search (40x40 in a 400x300 screenshot) did not end within its 5000 "
       "units of work"},
      {strip, small, 1000,
       "the template search (8x8 in a 2000x8 screenshot) did not end within its 1000 units of work"},
      {noise, large, 100000,
       "the template search (70x70 in a 300x200 screenshot) did not end within its 100000 units of work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_THAT(find_template(c.screenshot, c.templ, 0.9, nullptr, c.limit), FailsWith(c.message + advice));
    }
  }
  // The same searches within the usual bound.
  EXPECT_THAT(find_template(screenshot, templ, 0.9),
              HasValue(Optional(Eq(TemplateMatch{1.0, 123, 87, 40, 40}))));
  EXPECT_THAT(find_template(strip, small, 0.9), HasValue(Optional(Eq(TemplateMatch{1.0, 1992, 0, 8, 8}))));
  EXPECT_THAT(find_template(noise, large, 0.9), HasValue(Optional(Eq(TemplateMatch{1.0, 101, 57, 70, 70}))));
}

TEST(FindTemplate, StopsWhenAskedTo) {
  const RgbaImage templ = pattern(8, 8, 19);
  const RgbaImage screenshot = pattern(200, 100, 23);
  std::atomic<bool> stop{true};
  EXPECT_THAT(find_template(screenshot, templ, 0.5, &stop), FailsWith("the template search was stopped"));
}

}  // namespace
}  // namespace tav::runner::image
