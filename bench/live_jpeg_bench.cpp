// The JPEG work behind live pictures: shrinking a 2560 by 1440 screenshot to the live width of 1280
// (decode, one pass of area averaging, encode at quality 50), and reading a picture's size from its
// header alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "runner/live/jpeg.h"

namespace {

// A picture with gradients and edges, so that the codec has something to do.
std::string screenshot_jpeg(unsigned width, unsigned height) {
  jpeg_compress_struct codec{};
  jpeg_error_mgr errors{};
  codec.err = jpeg_std_error(&errors);
  jpeg_create_compress(&codec);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&codec, &out, &size);
  codec.image_width = width;
  codec.image_height = height;
  codec.input_components = 3;
  codec.in_color_space = JCS_RGB;
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, 85, TRUE);
  jpeg_start_compress(&codec, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  while (codec.next_scanline < codec.image_height) {
    const unsigned y = codec.next_scanline;
    for (unsigned x = 0; x < width; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 255 / width);
      row[x * 3 + 1] = static_cast<unsigned char>(y * 255 / height);
      row[x * 3 + 2] = static_cast<unsigned char>(((x / 40 + y / 40) % 2) * 200);
    }
    unsigned char* pointer = row.data();
    jpeg_write_scanlines(&codec, &pointer, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

void BM_ShrinkJpeg2560To1280(benchmark::State& state) {
  const std::string input = screenshot_jpeg(2560, 1440);
  for (auto _ : state) {
    auto shrunk = tav::runner::shrink_jpeg(input, 1280, 50);
    benchmark::DoNotOptimize(shrunk);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ShrinkJpeg2560To1280)->Unit(benchmark::kMillisecond);

void BM_JpegSize(benchmark::State& state) {
  const std::string input = screenshot_jpeg(1280, 720);
  for (auto _ : state) benchmark::DoNotOptimize(tav::runner::jpeg_size(input));
}
BENCHMARK(BM_JpegSize);

}  // namespace

BENCHMARK_MAIN();
