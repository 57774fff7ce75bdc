// The image checkpoint's costs on real 1280x800 browser screenshots (bench/data, see
// png_decode_bench.cpp): comparing two screenshots with both decodes included, as one attempt of
// `expectImage` does it, and finding a 64x64 template cut from a screenshot inside it.
// The shared anchors (pix/compare.mjs) time pixelmatch with pngjs on a pair of the same kind.
// usage: image_compare_bench [benchmark flags] [data folder, default bench/data]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "runner/image/compare.h"
#include "runner/image/png.h"
#include "screenshot_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tav::runner::image::RgbaImage;

using tav::bench::read_fixture;

constexpr const char* kLogin = tav::bench::kLoginScreenshot;
constexpr const char* kFilled = tav::bench::kFilledScreenshot;

void compare_screenshots(benchmark::State& state) {
  const Bytes actual = read_fixture(kFilled);
  const Bytes expected = read_fixture(kLogin);
  for (auto _ : state) {
    auto actual_image = tav::runner::image::decode_png(actual);
    auto expected_image = tav::runner::image::decode_png(expected);
    if (!actual_image || !expected_image) {
      state.SkipWithError("decode failed");
      break;
    }
    auto comparison = tav::runner::image::compare_images(actual_image.value(), expected_image.value(), {});
    if (!comparison) {
      state.SkipWithError(comparison.error().text().c_str());
      break;
    }
    state.counters["mismatch_ratio"] = comparison.value().mismatch_ratio;
  }
}

// A template cut at (x, y) of the filled screenshot, searched in the same screenshot.
void find_template_at(benchmark::State& state) {
  const auto screenshot = tav::runner::image::decode_png(read_fixture(kFilled));
  if (!screenshot) {
    state.SkipWithError("decode failed");
    return;
  }
  const auto x = static_cast<std::uint32_t>(state.range(0));
  const auto y = static_cast<std::uint32_t>(state.range(1));
  const auto templ = tav::runner::image::crop_image(screenshot.value(), {x, y, 64, 64});
  if (!templ) {
    state.SkipWithError(templ.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto match = tav::runner::image::find_template(screenshot.value(), templ.value(), 0.9);
    if (!match || !match.value()) {
      state.SkipWithError("template not found");
      break;
    }
    benchmark::DoNotOptimize(match.value()->score);
  }
}

// A 64x64 template that appears nowhere: every position is tried.
void find_absent_template(benchmark::State& state) {
  const auto screenshot = tav::runner::image::decode_png(read_fixture(kFilled));
  if (!screenshot) {
    state.SkipWithError("decode failed");
    return;
  }
  RgbaImage templ;
  templ.width = 64;
  templ.height = 64;
  for (std::uint32_t idx = 0; idx < 64 * 64; ++idx) {
    const auto shade = static_cast<std::uint8_t>((idx * 37) % 251);
    templ.pixels.insert(templ.pixels.end(), {shade, static_cast<std::uint8_t>(255 - shade), 90, 255});
  }
  for (auto _ : state) {
    auto match = tav::runner::image::find_template(screenshot.value(), templ, 0.9);
    benchmark::DoNotOptimize(match);
  }
}

// Hostile searches over a 8192x2048 screenshot of noise (one attempt each): a 23x2000 template, under
// the 24 px that always meant a full-size scan, at threshold 0.9 (state.range(1) = 90) and 0.01; a
// 1000x1000 template; and a 4096x2000 one, whose every coarse position sums two million samples. The
// search ends at its work bound when it cannot finish; "work" is what it counted.
void find_hostile_template(benchmark::State& state) {
  RgbaImage screenshot;
  screenshot.width = 8192;
  screenshot.height = 2048;
  screenshot.pixels.resize(std::size_t{screenshot.width} * screenshot.height * 4);
  std::uint32_t seed = 7;
  for (std::size_t idx = 0; idx < screenshot.pixels.size(); ++idx) {
    seed = seed * 1664525U + 1013904223U;
    screenshot.pixels[idx] = idx % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
  }
  RgbaImage templ;
  templ.width = static_cast<std::uint32_t>(state.range(0));
  templ.height = templ.width == 1000 ? 1000 : 2000;
  for (std::size_t idx = 0; idx < std::size_t{templ.width} * templ.height; ++idx) {
    const auto shade = static_cast<std::uint8_t>((idx * 37) % 251);
    templ.pixels.insert(templ.pixels.end(), {shade, static_cast<std::uint8_t>(255 - shade), 90, 255});
  }
  const double threshold = static_cast<double>(state.range(1)) / 100.0;
  for (auto _ : state) {
    auto match = tav::runner::image::find_template(screenshot, templ, threshold);
    benchmark::DoNotOptimize(match);
  }
}

BENCHMARK(compare_screenshots)->Unit(benchmark::kMillisecond);
// The centre of the page, and a spot near the bottom right that the raster scan reaches last.
BENCHMARK(find_template_at)
    ->Args({608, 368})
    ->Args({1200, 720})
    ->Args({100, 100})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(find_absent_template)->Unit(benchmark::kMillisecond);
BENCHMARK(find_hostile_template)
    ->Args({23, 90})
    ->Args({23, 1})
    ->Args({1000, 90})
    ->Args({4096, 90})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tav::bench::run_screenshot_benchmarks(argc, argv); }
