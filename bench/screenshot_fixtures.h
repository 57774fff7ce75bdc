// The screenshots in bench/data that the image benchmarks read: headless Chromium's 1280x800
// screenshots of the comparison harness's fixture app, as loaded and after log-in with the form filled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

namespace tav::bench {

inline constexpr const char* kLoginScreenshot = "png_screenshot_login.png";
inline constexpr const char* kFilledScreenshot = "png_screenshot_filled.png";

// The fixtures' folder: the first argument left after Google Benchmark's own, else bench/data of the
// current folder (the project's root).
inline std::filesystem::path& data_dir() {
  static std::filesystem::path dir = "bench/data";
  return dir;
}

// The file's bytes; empty (with a note on stderr) when it cannot be read.
inline std::vector<std::uint8_t> read_fixture(const char* name) {
  const std::filesystem::path path = data_dir() / name;
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) std::fprintf(stderr, "cannot read %s\n", path.c_str());
  return bytes;
}

// The `main` of the screenshot benchmarks: Google Benchmark's flags, then an optional folder of
// the screenshots.
inline int run_screenshot_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) data_dir() = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tav::bench
