// The JPEG work behind live pictures: shrinking a 2560 by 1440 screenshot to the live width of 1280
// (decode, one pass of area averaging, encode at quality 50), and reading a picture's size from its
// header alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/image/jpeg.h"

namespace {

// A picture with gradients and edges, so that the codec has something to do.
std::string screenshot_jpeg(std::uint32_t width, std::uint32_t height) {
  tav::runner::image::RgbImage image{std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3),
                                     width, height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      unsigned char* pixel = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      pixel[0] = static_cast<unsigned char>(x * 255 / width);
      pixel[1] = static_cast<unsigned char>(y * 255 / height);
      pixel[2] = static_cast<unsigned char>(((x / 40 + y / 40) % 2) * 200);
    }
  }
  auto encoded = tav::runner::image::encode_jpeg(image, 85);
  return encoded.has_value() ? encoded.value() : std::string();
}

void shrink_2560_to_1280(benchmark::State& state) {
  const std::string input = screenshot_jpeg(2560, 1440);
  for (auto _ : state) {
    auto shrunk = tav::runner::image::shrink_jpeg(input, 1280, 50);
    benchmark::DoNotOptimize(shrunk);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(shrink_2560_to_1280)->Unit(benchmark::kMillisecond);

void jpeg_size_of_header(benchmark::State& state) {
  const std::string input = screenshot_jpeg(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(tav::runner::image::jpeg_size(input));
}
BENCHMARK(jpeg_size_of_header);

}  // namespace

BENCHMARK_MAIN();
