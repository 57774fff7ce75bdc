// libFuzzer entry point for the PNG decoder. Properties: no crash, and a decoded image holds
// exactly four bytes for each of its pixels, within the size limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "runner/image/png.h"

namespace tav::runner::image {
namespace {

int decode(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::vector<std::uint8_t> input(data, data + size);
  const Result<RgbaImage> image = decode_png(input);
  if (!image) return 0;
  const RgbaImage& decoded = image.value();
  const bool within_limits = decoded.width >= 1 && decoded.width <= kMaxPngSide && decoded.height >= 1 &&
                             decoded.height <= kMaxPngSide;
  if (within_limits && decoded.pixels.size() == std::size_t{decoded.width} * decoded.height * 4) return 0;
  std::fprintf(stderr, "decoded %ux%u image holds %zu bytes\n", decoded.width, decoded.height,
               decoded.pixels.size());
  std::abort();
}

}  // namespace
}  // namespace tav::runner::image

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tav::runner::image::decode(data, size);
}
