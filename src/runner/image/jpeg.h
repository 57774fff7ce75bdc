// The JPEG work of live pictures: a picture's size read from its header alone, and the shrinking
// of a picture to the live width.
//
// `jpeg_size` reads only segment headers and never more than the bytes given. `shrink_jpeg`
// decodes the whole picture (libjpeg-turbo) and is CPU-bound: callers run it off the
// asynchronous threads. Its input is bounded by the caller (a live picture is a browser
// screenshot); the decoder refuses pictures above `kMaxShrinkPixels`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tav::runner::image {

struct JpegSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const JpegSize&, const JpegSize&) = default;
};

// 8-bit R, G, B per pixel, rows from the top.
struct RgbImage {
  std::vector<unsigned char> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The most pixels `shrink_jpeg` decodes (a 16384 by 16384 screenshot, Chromium's own limit).
inline constexpr std::uint64_t kMaxShrinkPixels = 16384ULL * 16384ULL;

// The width and height in the first start-of-frame header, skipping the segments and fill bytes
// before it; none for anything that is not a JPEG with a readable frame header.
std::optional<JpegSize> jpeg_size(std::string_view bytes);

// `bytes` shrunk by area averaging to `max_width` pixels in width (the height in proportion,
// rounded up, at least 1) and encoded at `quality`; a copy of `bytes` when it is no wider. The
// failure is the codec's message.
Result<std::string> shrink_jpeg(std::string_view bytes, std::uint32_t max_width, int quality);

// `image` as a baseline JPEG at `quality`; the failure is the codec's message.
Result<std::string> encode_jpeg(const RgbImage& image, int quality);

}  // namespace tav::runner::image
