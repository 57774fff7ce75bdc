// The desktop worker's logic without the system under it: the text search over 500 recognised
// words, the box filter of a 1920 by 1080 picture, a cleanup with nothing to do over a session of
// 150 processes and 60 windows (scripted), the plan of 100 typed characters, and, as the Linux
// peers of the Windows encoders, a 1920 by 1080 picture to PNG (libpng) and to JPEG (libjpeg-turbo).
// The figures of the real Windows calls come from bench/win32 under wine.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/cleanup/clean_desktop.h"
#include "desktop/input/synthetic_input.h"
#include "desktop/ocr/text_search.h"
#include "platform/fakes/fake_cleanup_desktop.h"
#include "platform/fakes/fake_input_device.h"
#include "platform/fakes/fake_processes.h"
#include "runner/image/jpeg.h"

namespace {

using namespace tav;

// 50 lines of 10 words, as a dense dialog reads.
std::vector<platform::RecognizedLine> recorded_lines() {
  static const char* const kWords[] = {"File",  "Edit",   "View",     "Insert", "Format", "Tools",
                                       "Table", "Window", "Help",     "Save",   "Cancel", "Apply",
                                       "Order", "Number", "Customer", "Total",  "Amount", "Date"};
  std::vector<platform::RecognizedLine> lines;
  for (int line = 0; line < 50; ++line) {
    platform::RecognizedLine recognized;
    for (int word = 0; word < 10; ++word) {
      const char* text = kWords[(line * 7 + word * 3) % 18];
      recognized.words.push_back(
          {text, static_cast<float>(word * 60), static_cast<float>(line * 20), 50, 14});
      recognized.text += (word > 0 ? " " : "") + std::string(text);
    }
    lines.push_back(std::move(recognized));
  }
  return lines;
}

void ocr_search_500_words_missing(benchmark::State& state) {
  const auto lines = recorded_lines();
  for (auto _ : state) benchmark::DoNotOptimize(desktop::ocr::find_phrase(lines, "save as pdf", 1, 0, 0));
}
BENCHMARK(ocr_search_500_words_missing)->Unit(benchmark::kMicrosecond);

void ocr_search_500_words_two_word_match(benchmark::State& state) {
  const auto lines = recorded_lines();
  for (auto _ : state) benchmark::DoNotOptimize(desktop::ocr::find_phrase(lines, "amount date", 2, 100, 100));
}
BENCHMARK(ocr_search_500_words_two_word_match)->Unit(benchmark::kMicrosecond);

void ocr_box_filter_1920x1080_half(benchmark::State& state) {
  platform::ScreenImage picture{std::vector<std::uint8_t>(1920u * 1080u * 4, 128), 1920, 1080, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(desktop::ocr::reduce_for_pass(picture, 2, 10000));
}
BENCHMARK(ocr_box_filter_1920x1080_half)->Unit(benchmark::kMillisecond);

void cleanup_with_nothing_to_do(benchmark::State& state) {
  const platform::Sid user = {1, 1, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
  platform::FakeProcessTable processes(1);
  processes.set_current_user(user);
  // The cleanup's pauses move the clock on instead of waiting.
  time::ManualClock clock{time::Timestamp()};
  clock.advance_on_blocking_sleep();
  platform::FakeCleanupDesktop desktop{clock};
  for (std::uint32_t pid = 1; pid <= 150; ++pid) {
    processes.add(1, platform::SessionProcess{.name = "p" + std::to_string(pid) + ".exe",
                                              .path = "C:\\Apps\\p" + std::to_string(pid) + ".exe",
                                              .started_ms = 1000 + pid,
                                              .pid = pid,
                                              .user_sid = user});
  }
  for (std::uint64_t window = 1; window <= 60; ++window) {
    desktop.add_window({"AppWindow", "Window " + std::to_string(window), window,
                        static_cast<std::uint32_t>(window), window % 3 != 0});
  }
  platform::FakeInputDevice input;
  desktop::cleanup::CleanupState cleanup_state;
  desktop::cleanup::CleanupServices services{processes, desktop, input, cleanup_state, clock, {}};
  // The first call closes the titled windows and leaves a baseline; every later one has nothing to do.
  (void)desktop::cleanup::clean_desktop(services, std::nullopt, {}, desktop::cleanup::SessionUse::Usable);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        desktop::cleanup::clean_desktop(services, std::nullopt, {}, desktop::cleanup::SessionUse::Usable));
  }
}
BENCHMARK(cleanup_with_nothing_to_do)->Unit(benchmark::kMicrosecond);

void typing_plan_100_characters(benchmark::State& state) {
  platform::FakeInputDevice device;
  const std::string text(100, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(desktop::input::typing_batches(device, text));
}
BENCHMARK(typing_plan_100_characters)->Unit(benchmark::kMicrosecond);

// A screen with gradients, edges and flat areas, as 8-bit RGB.
std::vector<unsigned char> screen_rgb(std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3, 240);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      unsigned char* pixel = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      if (y < 40 || x < 200) {
        pixel[0] = static_cast<unsigned char>(x * 255 / width);
        pixel[1] = static_cast<unsigned char>(y * 255 / height);
        pixel[2] = 90;
      } else if ((x / 8 + y / 16) % 7 == 0) {
        pixel[0] = pixel[1] = pixel[2] = 20;  // text-like strokes
      }
    }
  }
  return pixels;
}

void linux_png_1920x1080(benchmark::State& state) {
  const auto pixels = screen_rgb(1920, 1080);
  for (auto _ : state) {
    png_image image{};
    // Arg 1: libpng's fast settings (low compression, simple filters).
    if (state.range(0) == 1) image.flags = PNG_IMAGE_FLAG_FAST;
    image.version = PNG_IMAGE_VERSION;
    image.width = 1920;
    image.height = 1080;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(linux_png_1920x1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void linux_jpeg_1920x1080_quality_60(benchmark::State& state) {
  const runner::image::RgbImage image{screen_rgb(1920, 1080), 1920, 1080};
  for (auto _ : state) benchmark::DoNotOptimize(runner::image::encode_jpeg(image, 60));
}
BENCHMARK(linux_jpeg_1920x1080_quality_60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
