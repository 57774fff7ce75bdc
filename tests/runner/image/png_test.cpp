/*
 * Checks decode_png on PNG files built byte by byte, comparing either the exact error text or the
 * exact RGBA pixels. The helpers stack up: append_u32 feeds chunk_with_crc, chunk adds the right
 * CRC, ihdr and idat fill in the two main chunks, and png joins the parts behind the signature.
 * Since the parts are joined unchecked, a test can leave one out, reorder them or damage them.
 * Where libpng is available, a second route encodes generated samples with it and compares the
 * decoded result with rgba_of, which works out the expected pixels without the decoder. Raw image
 * data handed to idat must already carry the filter byte that starts each row.
 */
#include "runner/image/png.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <png.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testing/result_matchers.h"

namespace tav::runner::image {
namespace {

using ::tav::testing::FailsWith;
using ::testing::ElementsAreArray;

using Bytes = std::vector<std::uint8_t>;

// The values are the colour type codes of the IHDR chunk. The enum is unscoped so that its names
// convert directly to the byte in Ihdr, which stays a plain integer so that a test can also store
// an undefined code such as 5.
enum ColorType : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

// PNG integers are big-endian, so the highest byte goes first: 8193 (0x2001) becomes 00 00 20 01.
void append_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length field counts the data alone, not the type or the CRC, so a chunk without data still
// takes 12 bytes. The CRC is taken as given, which lets a test write one that does not match.
Bytes chunk_with_crc(std::string_view type, const Bytes& data, std::uint32_t crc) {
  Bytes out;
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  append_u32(out, crc);
  return out;
}

// The CRC covers the type and the data but not the length, hence the joined copy it is computed
// over.
Bytes chunk(std::string_view type, const Bytes& data = {}) {
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  return chunk_with_crc(type, data, static_cast<std::uint32_t>(crc32(0, typed.data(), typed.size())));
}

// The defaults describe a valid 1x1 grey image, so a test names just the fields that matter to it.
// Designated initializers must follow the order of declaration, so moving a member here can break
// the tests that name several.
struct Ihdr {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t color_type = Grey;
  std::uint8_t bit_depth = 8;
  std::uint8_t compression = 0;
  std::uint8_t filter = 0;
  std::uint8_t interlace = 0;
};

Bytes ihdr(const Ihdr& header) {
  Bytes data;
  append_u32(data, header.width);
  append_u32(data, header.height);
  // The file stores the bit depth before the colour type, the reverse of their order in the
  // struct.
  data.insert(data.end(),
              {header.bit_depth, header.color_type, header.compression, header.filter, header.interlace});
  return chunk("IHDR", data);
}

Bytes deflated(const Bytes& raw) {
  // compress takes the buffer's capacity in size and replaces it with the length written, so the
  // buffer starts at the worst case and is cut down afterwards.
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
  out.resize(size);
  return out;
}

// For each row, raw holds a filter byte and then the samples: {0, 7} is one row, unfiltered, with
// a single grey sample of 7.
Bytes idat(const Bytes& raw) { return chunk("IDAT", deflated(raw)); }

// An empty list gives the bare signature. A part need not be a whole chunk: tests also pass loose
// bytes to stand for a cut or trailing piece.
Bytes png(std::initializer_list<Bytes> chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& part : chunks) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A 1x1 grey image of value 7.
Bytes tiny_png() { return png({ihdr({}), idat({0, 7}), chunk("IEND")}); }

// Some inputs break more than one rule, so the expected message also fixes the order of the
// decoder's checks: an interlaced 16-bit header must be refused for its interlacing, not for its
// depth.
TEST(DecodePng, RefusesMalformedFilesWithTheirReason) {
  const Bytes signature = png({});
  Bytes zlib_cut = deflated({0, 7});
  // A zlib stream ends with a 4-byte Adler-32 checksum. Dropping two bytes leaves the compressed
  // data whole and cuts just the checksum.
  zlib_cut.resize(zlib_cut.size() - 2);
  Bytes bad_adler = deflated({0, 7});
  // Flips the last byte of the checksum, so the data still inflates and the mismatch shows at the
  // very end.
  bad_adler.back() ^= 0xFF;
  Bytes huge_length = signature;
  // The largest possible length, followed by a type and four more bytes, so the 12 bytes of a
  // minimal chunk are present. Adding 12 to this length in 32 bits would wrap to 11 and seem to
  // fit, so the bounds check must not overflow.
  append_u32(huge_length, 0xFFFFFFFF);
  huge_length.insert(huge_length.end(), {'I', 'H', 'D', 'R', 0, 0, 0, 0});
  // Six bytes make two palette entries, so index 2 is the first one out of range.
  const Bytes palette_2 = chunk("PLTE", Bytes(6, 1));
  const Bytes end = chunk("IEND");

  // Several rows sit right at a limit. 8192x2049 is 16785408 pixels, one row too many, while
  // 4096x4096 is exactly 16777216 and gets past the header, failing later for want of IDAT. A
  // palette of 771 bytes is 257 whole entries, one above the maximum. In "too much data", 1000
  // bytes are reported as 3 against an expected 2: the decoder stops one byte past what it needs
  // instead of inflating the rest.
  const struct {
    const char* name;
    Bytes input;
    std::string message;
  } cases[] = {
      {"empty", {}, "invalid PNG: missing PNG signature"},
      {"short signature", Bytes(signature.begin(), signature.begin() + 7),
       "invalid PNG: missing PNG signature"},
      {"wrong signature",
       {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00},
       "invalid PNG: missing PNG signature"},
      {"signature only", signature, "invalid PNG: missing IHDR"},
      {"header only", png({ihdr({})}), "invalid PNG: missing IEND"},
      {"cut chunk header", png({Bytes(11, 0)}), "invalid PNG: truncated chunk header"},
      {"cut chunk data", png({Bytes{0, 0, 0, 2, 't', 'E', 'X', 't', 0, 0, 0, 0}}),
       "invalid PNG: truncated chunk data"},
      {"huge chunk length", huge_length, "invalid PNG: truncated chunk data"},
      {"text before header", png({chunk("tEXt"), ihdr({})}), "invalid PNG: first chunk must be IHDR"},
      {"lower-case header", png({chunk("ihdr", Bytes(13, 0))}), "invalid PNG: first chunk must be IHDR"},
      {"second header", png({ihdr({}), ihdr({})}), "invalid PNG: duplicate IHDR"},
      {"header of 12 bytes", png({chunk("IHDR", Bytes(12, 1))}), "invalid PNG: IHDR length 12 (expected 13)"},
      {"zero width", png({ihdr({.width = 0, .height = 5})}), "invalid PNG dimensions 0x5"},
      {"wide", png({ihdr({.width = 8193, .height = 1})}), "PNG dimensions 8193x1 exceed maximum 8192x8192"},
      {"too many pixels", png({ihdr({.width = 8192, .height = 2049})}),
       "PNG pixel count 16785408 exceeds maximum 16777216"},
      {"4096 square passes the header", png({ihdr({.width = 4096, .height = 4096}), end}),
       "invalid PNG: missing IDAT"},
      {"compression method", png({ihdr({.compression = 1})}), "unsupported PNG compression method 1"},
      {"filter method", png({ihdr({.filter = 1})}), "unsupported PNG filter method 1"},
      {"interlaced 16-bit", png({ihdr({.bit_depth = 16, .interlace = 1})}),
       "unsupported PNG: interlaced PNGs are not supported"},
      {"16-bit", png({ihdr({.bit_depth = 16})}),
       "unsupported PNG bit depth 16 (only 8-bit PNGs are supported)"},
      {"1-bit", png({ihdr({.bit_depth = 1})}), "unsupported PNG bit depth 1 (only 8-bit PNGs are supported)"},
      {"4-bit", png({ihdr({.bit_depth = 4})}), "unsupported PNG bit depth 4 (only 8-bit PNGs are supported)"},
      {"color type 5", png({ihdr({.color_type = 5})}), "unsupported PNG color type 5"},
      {"palette before header", png({palette_2, ihdr({})}), "invalid PNG: PLTE before IHDR"},
      {"transparency before header", png({chunk("tRNS"), ihdr({})}), "invalid PNG: tRNS before IHDR"},
      {"data before header", png({idat({0, 7}), ihdr({})}), "invalid PNG: IDAT before IHDR"},
      {"end before header", png({end, ihdr({})}), "invalid PNG: missing IHDR"},
      {"palette of 4 bytes", png({ihdr({}), chunk("PLTE", Bytes(4, 0))}),
       "invalid PNG: malformed PLTE chunk"},
      {"palette of 771 bytes", png({ihdr({}), chunk("PLTE", Bytes(771, 0))}),
       "invalid PNG: malformed PLTE chunk"},
      {"transparency of 257 bytes", png({ihdr({}), chunk("tRNS", Bytes(257, 0))}),
       "invalid PNG: malformed tRNS chunk"},
      {"no data", png({ihdr({}), end}), "invalid PNG: missing IDAT"},
      {"only empty data", png({ihdr({}), chunk("IDAT"), chunk("IDAT"), end}), "invalid PNG: missing IDAT"},
      {"indexed without palette", png({ihdr({.color_type = Palette}), idat({0, 0}), end}),
       "invalid PNG: indexed image missing PLTE"},
      {"emptied palette", png({ihdr({.color_type = Palette}), palette_2, chunk("PLTE"), idat({0, 0}), end}),
       "invalid PNG: indexed image missing PLTE"},
      {"not zlib", png({ihdr({}), chunk("IDAT", {1, 2, 3, 4}), end}),
       "invalid PNG: zlib decode failed: incorrect header check"},
      {"wrong checksum", png({ihdr({}), chunk("IDAT", bad_adler), end}),
       "invalid PNG: zlib decode failed: incorrect data check"},
      {"zlib stream cut short", png({ihdr({}), chunk("IDAT", zlib_cut), end}),
       "invalid PNG: zlib decode failed: unexpected end of compressed data"},
      {"too little data", png({ihdr({.height = 2}), idat({0, 7}), end}),
       "invalid PNG: decompressed size 2 does not match expected 4"},
      {"too much data", png({ihdr({}), idat(Bytes(1000, 0)), end}),
       "invalid PNG: decompressed size 3 does not match expected 2"},
      {"filter 5", png({ihdr({.height = 2}), idat({0, 7, 5, 7}), end}),
       "invalid PNG: unknown scanline filter 5 on row 1"},
      {"palette index out of range", png({ihdr({.color_type = Palette}), palette_2, idat({0, 2}), end}),
       "invalid PNG: palette index 2 out of range (2)"},
  };
  for (const auto& test_case : cases) {
    // All rows share the same assertion line, so the trace is what tells which one failed.
    SCOPED_TRACE(test_case.name);
    EXPECT_THAT(decode_png(test_case.input), FailsWith(test_case.message));
  }
}

TEST(DecodePng, GivesRgbaForEveryColorType) {
  // Three entries whose components all differ, so a wrong index or swapped channels would change
  // the result.
  const Bytes palette = chunk("PLTE", {10, 11, 12, 20, 21, 22, 30, 31, 32});
  // For 8-bit samples the transparent key is stored in 16 bits per channel and just the low byte
  // counts: {1, 7} makes grey 7 transparent despite its high byte of 1. A key that is too short,
  // one byte for grey or four for RGB, is ignored and the pixels stay opaque.
  const struct {
    const char* name;
    Ihdr header;
    Bytes extra;  // PLTE and tRNS chunks
    Bytes raw;    // filter bytes and samples
    Bytes rgba;
  } cases[] = {
      {"grey", {}, {}, {0, 7}, {7, 7, 7, 255}},
      {"grey key", {.width = 2}, chunk("tRNS", {1, 7}), {0, 7, 8}, {7, 7, 7, 0, 8, 8, 8, 255}},
      {"grey key of one byte", {.width = 2}, chunk("tRNS", {7}), {0, 7, 8}, {7, 7, 7, 255, 8, 8, 8, 255}},
      {"rgb", {.color_type = Rgb}, {}, {0, 1, 2, 3}, {1, 2, 3, 255}},
      {"rgb key",
       {.width = 2, .color_type = Rgb},
       chunk("tRNS", {9, 1, 9, 2, 9, 3}),
       {0, 1, 2, 3, 1, 2, 4},
       {1, 2, 3, 0, 1, 2, 4, 255}},
      {"rgb key of 4 bytes", {.color_type = Rgb}, chunk("tRNS", {0, 1, 0, 2}), {0, 1, 2, 3}, {1, 2, 3, 255}},
      {"palette, transparency shorter than palette",
       {.width = 3, .color_type = Palette},
       [&] {
         Bytes chunks = palette;
         // One alpha value for three entries: entry 0 gets 100, while entries 1 and 2 fall back to
         // 255.
         const Bytes transparency = chunk("tRNS", {100});
         chunks.insert(chunks.end(), transparency.begin(), transparency.end());
         return chunks;
       }(),
       {0, 2, 0, 1},
       {30, 31, 32, 255, 10, 11, 12, 100, 20, 21, 22, 255}},
      {"last palette wins",
       {.color_type = Palette},
       [&] {
         // The first palette has a single entry, so the pixel's index 1 is valid only if the
         // second palette has replaced it.
         Bytes chunks = chunk("PLTE", {1, 1, 1});
         chunks.insert(chunks.end(), palette.begin(), palette.end());
         return chunks;
       }(),
       {0, 1},
       {20, 21, 22, 255}},
      {"grey and alpha", {.color_type = GreyAlpha}, {}, {0, 7, 99}, {7, 7, 7, 99}},
      {"rgba ignores transparency",
       {.color_type = Rgba},
       chunk("tRNS", {0, 1, 0, 2, 0, 3}),
       {0, 1, 2, 3, 4},
       {1, 2, 3, 4}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const auto image =
        decode_png(png({ihdr(test_case.header), test_case.extra, idat(test_case.raw), chunk("IEND")}));
    // An ASSERT, because value() below needs a decoded image. A failure ends the whole test, so
    // later rows do not run.
    ASSERT_TRUE(image.has_value()) << image.error().text();
    EXPECT_EQ(image.value().width, test_case.header.width);
    EXPECT_EQ(image.value().height, test_case.header.height);
    EXPECT_THAT(image.value().pixels, ElementsAreArray(test_case.rgba));
  }
}

// Sums wrap modulo 256: in the "up" row the last byte is 200 + 80 = 280, stored as 24. The first
// pixel of a row has no left neighbour and counts it as 0, so "average" gives 1 + (0 + 10) / 2 = 6
// there, and 5 + (6 + 50) / 2 = 33 at the start of the second pixel.
TEST(DecodePng, ReversesEachFilterAgainstThePreviousRow) {
  // Two RGBA pixels a row: the left neighbour is 4 bytes back, so output bytes are the row bytes.
  const Bytes first_row = {10, 20, 30, 40, 50, 60, 70, 80};
  const struct {
    const char* name;
    std::uint8_t filter;
    Bytes filtered;
    Bytes expected;
  } cases[] = {
      {"none", 0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"sub", 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 6, 8, 10, 12}},
      {"up", 2, {1, 2, 3, 4, 5, 6, 7, 200}, {11, 22, 33, 44, 55, 66, 77, 24}},
      {"average", 3, {1, 2, 3, 4, 5, 6, 7, 8}, {6, 12, 18, 24, 33, 42, 51, 60}},
      {"paeth", 4, {1, 2, 3, 4, 5, 6, 7, 8}, {11, 22, 33, 44, 55, 66, 77, 88}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // The first row uses filter 0, so it decodes to first_row unchanged and gives the second row
    // known values above it.
    Bytes raw = {0};
    raw.insert(raw.end(), first_row.begin(), first_row.end());
    raw.push_back(test_case.filter);
    raw.insert(raw.end(), test_case.filtered.begin(), test_case.filtered.end());
    const auto image =
        decode_png(png({ihdr({.width = 2, .height = 2, .color_type = Rgba}), idat(raw), chunk("IEND")}));
    ASSERT_TRUE(image.has_value()) << image.error().text();
    // Skips the first row of the output: two pixels of four bytes.
    const Bytes second_row(image.value().pixels.begin() + 8, image.value().pixels.end());
    EXPECT_THAT(second_row, ElementsAreArray(test_case.expected));
  }
}

// Paeth picks whichever of a, b and c lies nearest to a + b - c, with ties going to a, then b. In
// the first case 254 + 10 wraps to a = 8, the estimate is 8 + 11 - 10 = 9, and a and c are both 1
// away: a gives 8, where c would give 10. In the last case (200 + 250) / 2 is 225, whereas a sum
// kept in 8 bits would give 97.
TEST(DecodePng, PaethTiesAndAverageSumsFollowTheFormat) {
  // Grey, two pixels: the second pixel has left a (the first pixel), above b, above-left c.
  const struct {
    const char* name;
    std::uint8_t filter;
    Bytes first_row;  // c, b
    Bytes filtered;
    Bytes expected;  // a, result
  } cases[] = {
      {"paeth: a and c equally near, a wins", 4, {10, 11}, {254, 0}, {8, 8}},
      {"paeth: b and c equally near, b wins", 4, {10, 8}, {1, 0}, {11, 8}},
      {"paeth: c nearest", 4, {10, 5}, {5, 0}, {15, 10}},
      {"average sums without 8-bit overflow", 3, {0, 250}, {200, 0}, {200, 225}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Bytes raw = {0,
                       test_case.first_row[0],
                       test_case.first_row[1],
                       test_case.filter,
                       test_case.filtered[0],
                       test_case.filtered[1]};
    const auto image = decode_png(png({ihdr({.width = 2, .height = 2}), idat(raw), chunk("IEND")}));
    ASSERT_TRUE(image.has_value()) << image.error().text();
    const PixelBuffer& pixels = image.value().pixels;
    // A row is 8 output bytes, so 8 and 12 are the first channels of the second row's two pixels.
    // Grey is repeated over red, green and blue, so one channel is enough.
    EXPECT_THAT((Bytes{pixels[8], pixels[12]}), ElementsAreArray(test_case.expected));
  }
}

TEST(DecodePng, IgnoresCrcsAndJoinsDataAcrossOtherChunks) {
  // Two rows of two grey-and-alpha pixels, each row led by filter byte 0.
  const Bytes stream = deflated({0, 1, 2, 3, 4, 0, 5, 6, 7, 8});
  const auto part = [&](std::size_t from, std::size_t to) {
    return chunk("IDAT", Bytes(stream.begin() + from, stream.begin() + to));
  };
  // The cut falls inside the zlib stream, so neither half can be inflated alone and the decoder
  // has to carry on from one IDAT to the next.
  const std::size_t middle = stream.size() / 2;
  // The header is spelled out as bytes to give it an arbitrary CRC. The text chunk, the empty IDAT
  // and the unknown chunk between the two halves must not end the stream, and the three bytes
  // after IEND would count as a truncated chunk header if they were read.
  const Bytes input = png({chunk_with_crc("IHDR", Bytes{0, 0, 0, 2, 0, 0, 0, 2, 8, 4, 0, 0, 0}, 0xDEADBEEF),
                           part(0, middle), chunk("tEXt", {'a', 0, 'b'}), chunk("IDAT"), chunk("zzZZ", {1}),
                           part(middle, stream.size()), chunk_with_crc("IEND", {}, 0), Bytes{1, 2, 3}});
  const auto image = decode_png(input);
  ASSERT_TRUE(image.has_value()) << image.error().text();
  EXPECT_THAT(image.value().pixels, ElementsAreArray({1, 1, 1, 2, 3, 3, 3, 4, 5, 5, 5, 6, 7, 7, 7, 8}));
}

TEST(DecodePng, ReservesNoMoreThanTheDataCanFill) {
  // 69 bytes announcing an 8192x2048 RGBA image (64 MiB of filtered data) with 4 bytes of it.
  const Bytes input =
      png({ihdr({.width = 8192, .height = 2048, .color_type = Rgba}), idat(Bytes(4, 0)), chunk("IEND")});
  // 8 bytes of signature, 25 of IHDR, 24 of IDAT and 12 of IEND.
  ASSERT_EQ(input.size(), 69U);
  const auto image = decode_png(input);
  // The expected size counts the filter bytes: 2048 rows of 1 + 8192 * 4 bytes make 67110912.
  EXPECT_THAT(image, FailsWith("invalid PNG: decompressed size 4 does not match expected 67110912"));
  // The bound is 1 MiB, so a buffer sized from the header's dimensions alone would fail here.
  EXPECT_LT(last_png_reservation_for_test(), std::size_t{1} << 20);
}

// The Windows build has no libpng to compare with.
#ifndef _WIN32
// Encodes 8-bit samples with libpng, every row with `filter` (a PNG_FILTER_* set), so that the
// decoder reads what another encoder wrote, data split over several IDATs.
Bytes libpng_encode(std::uint32_t width, std::uint32_t height, int color_type, int filter,
                    const Bytes& samples, const Bytes& palette) {
  Bytes out;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  // libpng reports errors by jumping back to this point, so it has to be set before the calls
  // below that can fail. The empty result then makes the caller's decode fail as well.
  if (setjmp(png_jmpbuf(writer)) != 0) {
    png_destroy_write_struct(&writer, &info);
    ADD_FAILURE() << "libpng could not encode the test image";
    return {};
  }
  // Sends the output to the vector instead of a file. The second callback is the flush, which has
  // nothing to do in memory.
  png_set_write_fn(
      writer, &out,
      [](png_structp png_ptr, png_bytep data, png_size_t size) {
        auto* sink = static_cast<Bytes*>(png_get_io_ptr(png_ptr));
        sink->insert(sink->end(), data, data + size);
      },
      [](png_structp) {});
  png_set_IHDR(writer, info, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) {
    std::vector<png_color> colors;
    // Takes three bytes per entry, so the palette's size must be a multiple of 3.
    for (std::size_t idx = 0; idx < palette.size(); idx += 3)
      colors.push_back({palette[idx], palette[idx + 1], palette[idx + 2]});
    png_set_PLTE(writer, info, colors.data(), static_cast<int>(colors.size()));
  }
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, filter);
  // libpng writes out an IDAT when this buffer fills up, so a small buffer is what splits the
  // larger images over several chunks. An image that compresses to less still has just one.
  png_set_compression_buffer_size(writer, 1024);
  png_write_info(writer, info);
  // The samples carry no filter bytes, as libpng adds them: 67x29 in RGB is 5829 samples, or 201
  // per row.
  const std::size_t row_bytes = samples.size() / height;
  for (std::uint32_t row = 0; row < height; ++row)
    png_write_row(writer, const_cast<png_bytep>(samples.data() + row * row_bytes));
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return out;
}

// Samples of gradients, flat runs and noise, so that every predictor has something to predict;
// below `limit` each (palette indices).
Bytes varied_samples(std::uint32_t width, std::uint32_t height, std::size_t channels, std::uint32_t limit) {
  Bytes samples;
  // A fixed seed gives the same images on every run, so a failure can be repeated.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t channel = 0; channel < channels; ++channel) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        noise = noise * 1103515245 + 12345;
        const std::uint32_t gradient = x * 3 + y * 5 + static_cast<std::uint32_t>(channel) * 40;
        // At width 67, columns 0 to 21 are gradient, 22 to 32 are flat and the rest is noise. At
        // width 1 both bounds are 0, so the whole image is noise. The shift drops the low bits,
        // which repeat after short periods in this kind of generator.
        const std::uint32_t value = x < width / 3 ? gradient : x < width / 2 ? 90 : noise >> 16;
        samples.push_back(static_cast<std::uint8_t>(value % limit));
      }
    }
  }
  return samples;
}

// What each colour type's samples mean as RGBA.
Bytes rgba_of(const Bytes& samples, int color_type, const Bytes& palette) {
  Bytes rgba;
  // Grey and palette images both fall through to one channel.
  const std::size_t channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                               : color_type == PNG_COLOR_TYPE_RGB        ? 3
                               : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
  for (std::size_t idx = 0; idx < samples.size(); idx += channels) {
    const std::uint8_t* sample = samples.data() + idx;
    switch (color_type) {
      case PNG_COLOR_TYPE_GRAY:
        rgba.insert(rgba.end(), {sample[0], sample[0], sample[0], 255});
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        rgba.insert(rgba.end(), {sample[0], sample[0], sample[0], sample[1]});
        break;
      case PNG_COLOR_TYPE_RGB:
        rgba.insert(rgba.end(), {sample[0], sample[1], sample[2], 255});
        break;
      case PNG_COLOR_TYPE_RGB_ALPHA:
        rgba.insert(rgba.end(), sample, sample + 4);
        break;
      default: {
        // Does no range check: the index must lie within the palette, which the limit passed to
        // varied_samples ensures.
        const std::uint8_t* color = palette.data() + std::size_t{sample[0]} * 3;
        rgba.insert(rgba.end(), {color[0], color[1], color[2], 255});
      }
    }
  }
  return rgba;
}

// Runs every combination of kind, filter set and size, 90 images in all. With "any", libpng may
// choose a different filter for each row, so one image can mix them.
TEST(DecodePng, ReadsWhatLibpngWritesWithEachFilter) {
  const struct {
    const char* name;
    int color_type;
    std::size_t channels;
  } kinds[] = {{"grey", PNG_COLOR_TYPE_GRAY, 1},
               {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 2},
               {"rgb", PNG_COLOR_TYPE_RGB, 3},
               {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 4},
               {"palette", PNG_COLOR_TYPE_PALETTE, 1}};
  const struct {
    const char* name;
    int filter;
  } filters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
                 {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"any", PNG_ALL_FILTERS}};
  // Width 1 leaves no pixel with a left neighbour, 67x29 is odd both ways, and 300x40 is large
  // enough to fill the compression buffer more than once.
  const struct {
    std::uint32_t width;
    std::uint32_t height;
  } sizes[] = {{1, 3}, {67, 29}, {300, 40}};
  constexpr std::uint32_t kPaletteEntries = 200;
  Bytes palette;
  for (std::uint32_t entry = 0; entry < kPaletteEntries; ++entry) {
    // The casts wrap the first and third components, so entry 40 has a red of 280 - 256 = 24. The
    // green, 255 - entry, differs for each entry, so a wrong index cannot go unnoticed.
    palette.insert(palette.end(),
                   {static_cast<std::uint8_t>(entry * 7), static_cast<std::uint8_t>(255 - entry),
                    static_cast<std::uint8_t>(entry * entry)});
  }
  for (const auto& kind : kinds) {
    const bool indexed = kind.color_type == PNG_COLOR_TYPE_PALETTE;
    for (const auto& filter : filters) {
      for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << kind.name << ", " << filter.name << ", " << size.width << "x" << size.height);
        const Bytes samples =
            varied_samples(size.width, size.height, kind.channels, indexed ? kPaletteEntries : 256);
        const auto image = decode_png(libpng_encode(size.width, size.height, kind.color_type, filter.filter,
                                                    samples, indexed ? palette : Bytes{}));
        ASSERT_TRUE(image.has_value()) << image.error().text();
        EXPECT_EQ(image.value().width, size.width);
        EXPECT_EQ(image.value().height, size.height);
        // Also fails when the lengths differ. Comparing to a plain bool keeps a mismatch from
        // printing up to 48000 bytes.
        EXPECT_TRUE(std::ranges::equal(image.value().pixels, rgba_of(samples, kind.color_type, palette)));
      }
    }
  }
}

#endif  // _WIN32

TEST(DecodePng, AcceptsInputUpToSixteenMebibytes) {
  // Bytes after IEND are not read, so padding makes an input of any length.
  Bytes input = tiny_png();
  // Exactly at the limit, which is inclusive: the image must still decode.
  input.resize(kMaxPngBytes, 0);
  const auto image = decode_png(input);
  ASSERT_TRUE(image.has_value()) << image.error().text();
  EXPECT_THAT(image.value().pixels, ElementsAreArray({7, 7, 7, 255}));
  // The image itself is unchanged, so the one extra byte is the sole reason for the refusal.
  input.push_back(0);
  EXPECT_THAT(decode_png(input), FailsWith("PNG size 16777217 bytes exceeds maximum 16777216 bytes"));
}

}  // namespace
}  // namespace tav::runner::image
