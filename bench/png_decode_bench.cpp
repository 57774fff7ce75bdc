// Decode time of real 1280x800 browser screenshots: the runner's decoder against libpng's simplified
// API, both giving 8-bit RGBA, in one process. bench/png_decode_pngjs.cjs times pngjs on the same
// files for the third figure.
//
// The files in bench/data are headless Chromium's screenshots of the comparison harness's fixture
// app (its pix/shots.cjs): as loaded, and after log-in with the form filled.
// usage: png_decode_bench [benchmark flags] [data folder, default bench/data]
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/image/png.h"
#include "screenshot_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using tav::bench::read_fixture;

void decode_ours(benchmark::State& state, const char* name) {
  const Bytes bytes = read_fixture(name);
  for (auto _ : state) {
    auto image = tav::runner::image::decode_png(bytes);
    if (!image) {
      state.SkipWithError(image.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(image.value().pixels.data());
  }
}

void decode_libpng(benchmark::State& state, const char* name) {
  const Bytes bytes = read_fixture(name);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
      state.SkipWithError(image.message);
      break;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
      state.SkipWithError(image.message);
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}

constexpr const char* kLogin = tav::bench::kLoginScreenshot;
constexpr const char* kFilled = tav::bench::kFilledScreenshot;

BENCHMARK_CAPTURE(decode_ours, login, kLogin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_libpng, login, kLogin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_ours, filled, kFilled)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_libpng, filled, kFilled)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tav::bench::run_screenshot_benchmarks(argc, argv); }
