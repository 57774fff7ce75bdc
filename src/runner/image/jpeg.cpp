/*
 * Finds a JPEG's size by walking its segments by hand, and decodes, shrinks and encodes pictures
 * through libjpeg. `shrink_jpeg` passes an `RgbImage` from `decode_rgb` through `shrink` to
 * `encode_jpeg`. Each decode or encode has its own heap state, whose error callbacks are installed
 * before the codec is created; a libjpeg error then jumps back to that function's `setjmp` and
 * becomes an `Error`. No state is shared between calls.
 */
#include "runner/image/jpeg.h"

// libjpeg's header needs the standard I/O types first.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tav::runner::image {

namespace {

std::uint32_t be16(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

// C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) lie in the frame range but
// carry no picture size.
bool is_start_of_frame(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// libjpeg reports errors through a callback that must not return; it jumps back to the call with
// the codec's message instead.
struct CodecErrors {
  // Must stay the first member: `on_codec_error` casts libjpeg's pointer to it back to the whole
  // struct.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_codec_error(j_common_ptr codec) {
  auto* errors = reinterpret_cast<CodecErrors*>(codec->err);
  (*codec->err->format_message)(codec, errors->message);
  std::longjmp(errors->jump, 1);
}

// Keeps libjpeg's warnings off stderr; they do not fail the call, only `error_exit` does.
void ignore_codec_message(j_common_ptr) {}

void init_codec_errors(CodecErrors& errors) {
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_codec_error;
  errors.manager.output_message = ignore_codec_message;
}

// The codec and everything it writes live on the heap, behind one pointer that does not change
// between `setjmp` and a jump back: locals changed in between would be indeterminate after it.
struct Decoding {
  CodecErrors errors;
  jpeg_decompress_struct codec{};
  RgbImage result;
};

Result<RgbImage> decode_rgb(std::string_view bytes) {
  const auto state = std::make_unique<Decoding>();
  init_codec_errors(state->errors);
  state->codec.err = &state->errors.manager;
  // Set before the codec is created, since creation can already report an error. The jump runs no
  // destructors, so no local that needs one may be added below.
  if (setjmp(state->errors.jump) != 0) {
    jpeg_destroy_decompress(&state->codec);
    return Error(std::string(state->errors.message));
  }
  jpeg_decompress_struct& codec = state->codec;
  jpeg_create_decompress(&codec);
  jpeg_mem_src(&codec, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&codec, TRUE);
  // Takes effect only if set between reading the header and starting the decoder; it makes grey
  // pictures come out as three bytes per pixel too.
  codec.out_color_space = JCS_RGB;
  // Checked from the header, before the pixel buffer is allocated, with a 64-bit product that
  // cannot wrap.
  if (static_cast<std::uint64_t>(codec.image_width) * codec.image_height > kMaxShrinkPixels) {
    jpeg_destroy_decompress(&codec);
    return Error("the picture has more pixels than a live picture may");
  }
  jpeg_start_decompress(&codec);
  RgbImage& result = state->result;
  result.width = codec.output_width;
  result.height = codec.output_height;
  const std::size_t row_bytes = static_cast<std::size_t>(result.width) * 3;
  result.pixels.resize(row_bytes * result.height);
  while (codec.output_scanline < codec.output_height) {
    unsigned char* row = result.pixels.data() + row_bytes * codec.output_scanline;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  // `result` is a reference into `state`, so without the move the pixels would be copied.
  return std::move(result);
}

struct Encoding {
  CodecErrors errors;
  jpeg_compress_struct codec{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  ~Encoding() { std::free(out); }
};

// One pass of area averaging: each new pixel is the rounded mean of its box of source pixels.
RgbImage shrink(const RgbImage& source, std::uint32_t width, std::uint32_t height) {
  RgbImage result;
  result.width = width;
  result.height = height;
  result.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  const std::uint64_t w = source.width;
  const std::uint64_t h = source.height;
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t y0 = y * h / height;
    // Boxes meet without gap or overlap: 5 rows into 2 give rows 0-1 and 2-4. The `max` keeps a
    // box at least one row high, so `count` is never zero.
    const std::uint64_t y1 = std::max((y + 1) * h / height, y0 + 1);
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t x0 = x * w / width;
      const std::uint64_t x1 = std::max((x + 1) * w / width, x0 + 1);
      const std::uint64_t count = (x1 - x0) * (y1 - y0);
      std::uint64_t sums[3] = {0, 0, 0};
      for (std::uint64_t row = y0; row < y1; ++row) {
        const unsigned char* pixel = source.pixels.data() + (row * w + x0) * 3;
        for (std::uint64_t column = x0; column < x1; ++column, pixel += 3) {
          sums[0] += pixel[0];
          sums[1] += pixel[1];
          sums[2] += pixel[2];
        }
      }
      unsigned char* out = result.pixels.data() + (y * width + x) * 3;
      for (int channel = 0; channel < 3; ++channel) {
        // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4 = 2.
        out[channel] = static_cast<unsigned char>((sums[channel] + count / 2) / count);
      }
    }
  }
  return result;
}

}  // namespace

std::optional<JpegSize> jpeg_size(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // Six bytes cover the start marker and the four bytes the first pass of the loop may read.
  if (n < 6 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8) {
    return std::nullopt;
  }
  std::size_t p = 2;
  for (;;) {
    if (static_cast<unsigned char>(bytes[p]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(bytes[p + 1]);
    if (marker == 0xFF) {
      p += 1;
    } else if (is_start_of_frame(marker)) {
      // The width's last byte is at `p + 8`; the height comes first, at `p + 5`, after length and
      // precision.
      if (p + 8 >= n) return std::nullopt;
      return JpegSize{be16(bytes, p + 7), be16(bytes, p + 5)};
    } else {
      // The length counts its own two bytes but not the marker: at 2, a length of 16 leads to 20.
      p += 2 + be16(bytes, p + 2);
    }
    if (p + 4 > n) return std::nullopt;
  }
}

Result<std::string> shrink_jpeg(std::string_view bytes, std::uint32_t max_width, int quality) {
  // Decoded even when no shrinking is needed, so a broken picture fails here instead of being
  // copied through.
  TAV_TRY(RgbImage source, decode_rgb(bytes));
  if (max_width >= source.width) return std::string(bytes);
  // Rounds up: 1000x333 at width 500 gives (166500 + 999) / 1000 = 167 rows.
  const std::uint64_t scaled =
      (static_cast<std::uint64_t>(max_width) * source.height + source.width - 1) / source.width;
  const auto height = static_cast<std::uint32_t>(scaled == 0 ? 1 : scaled);
  return encode_jpeg(shrink(source, max_width, height), quality);
}

Result<std::string> encode_jpeg(const RgbImage& image, int quality) {
  const auto state = std::make_unique<Encoding>();
  init_codec_errors(state->errors);
  state->codec.err = &state->errors.manager;
  if (setjmp(state->errors.jump) != 0) {
    jpeg_destroy_compress(&state->codec);
    return Error(std::string(state->errors.message));
  }
  jpeg_compress_struct& codec = state->codec;
  jpeg_create_compress(&codec);
  jpeg_mem_dest(&codec, &state->out, &state->out_size);
  codec.image_width = image.width;
  codec.image_height = image.height;
  codec.input_components = 3;
  codec.in_color_space = JCS_RGB;
  // Derives its settings from the input colour space, so it comes after that is set and before the
  // quality, which it would reset.
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, quality, TRUE);
  jpeg_start_compress(&codec, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 3;
  while (codec.next_scanline < codec.image_height) {
    auto* row = const_cast<unsigned char*>(image.pixels.data() + row_bytes * codec.next_scanline);
    jpeg_write_scanlines(&codec, &row, 1);
  }
  // Flushes the last bytes and sets `out` and `out_size`, so it must precede the copy below.
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  return std::string(reinterpret_cast<const char*>(state->out), state->out_size);
}

}  // namespace tav::runner::image
