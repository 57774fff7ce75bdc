// The runner's own PNG decoder, for screenshots of pages and of the desktop and for the image files
// of a test (baselines and templates).
//
// Only 8-bit samples without interlacing are read, in all five colour types (grey, RGB, palette,
// grey with alpha, RGBA); everything else is refused with a message that names the reason. Every
// image comes out as 8-bit RGBA whatever its colour type.
//
// Limits, each checked before the buffer it bounds is made: the input is at most 16 MiB, each side
// is 1 to 8192 pixels and the pixel count at most 16777216. The inflated data is held in one buffer
// of exactly the size the header implies, made only when the compressed data could fill it (deflate
// expands at most 1032:1), so a short file announcing a large image costs little; a stream that
// inflates to more than that size costs nothing beyond it. The buffer and the compressed data are
// kept per thread for the next decode (up to 16 MiB each). Chunk CRCs are not checked.
//
// libdeflate inflates the data; a stream it refuses is read again by zlib, whose message is given.
// libdeflate takes dynamic blocks that declare up to 288 length and 32 distance codes where zlib
// stops at 286 and 30, so such a stream (which no encoder writes) decodes here but not in libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tav::runner::image {

// Storage for pixel buffers. Screenshot-sized buffers (1 MiB and more) are kept in a small shared
// pool when freed and handed out again for the next buffer of the same size: a fresh buffer's
// pages fault in one by one, which costs more than decoding and comparing the image. The pool holds
// at most `kMaxPooledPixelBuffers` buffers and 16 MiB in all; buffers under 1 MiB use the heap.
inline constexpr std::size_t kMaxPooledPixelBuffers = 4;
std::uint8_t* take_pixel_buffer(std::size_t size);
void give_pixel_buffer(std::uint8_t* buffer, std::size_t size);

template <typename T>
struct PixelAllocator {
  static_assert(sizeof(T) == 1, "pixel buffers hold bytes");
  using value_type = T;
  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t size) { return reinterpret_cast<T*>(take_pixel_buffer(size)); }
  void deallocate(T* buffer, std::size_t size) {
    give_pixel_buffer(reinterpret_cast<std::uint8_t*>(buffer), size);
  }
  friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};

using PixelBuffer = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// A decoded image: rows from the top, pixels from the left, 4 bytes each (R, G, B, A), no padding;
// `pixels.size()` is always width * height * 4.
struct RgbaImage {
  PixelBuffer pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::size_t kMaxPngBytes = 16777216;
inline constexpr std::uint32_t kMaxPngSide = 8192;
inline constexpr std::uint64_t kMaxPngPixels = 16777216;

// Decodes a whole PNG file held in memory. A failure is a plain message without context (such as
// "invalid PNG: missing IEND"); callers put their own in front of it with `Error::with_context`
// ("screenshot", a file name).
Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

// The largest buffer that the last `decode_png` on this thread asked for (scratch space or pixels),
// in bytes: tests see through it that a short file announcing a large image reserves little.
std::size_t last_png_reservation_for_test();

}  // namespace tav::runner::image
