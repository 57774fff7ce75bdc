#include "runner/image/png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace tav::runner::image {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Length, type and CRC around a chunk's data.
constexpr std::size_t kChunkFrameBytes = 12;
constexpr std::size_t kHeaderBytes = 13;
constexpr std::size_t kMaxPaletteEntries = 256;
constexpr std::size_t kMaxTransparencyBytes = 256;
// No deflate stream inflates to more than 1032 times its own size (a 258-byte match costs at least
// two bits), so an image whose data needs more cannot come out of the bytes at hand.
constexpr std::size_t kMaxDeflateRatio = 1032;
// Scratch space larger than this (a 2560x1600 RGBA image) is given back after the decode instead of
// staying with the thread for the next one.
constexpr std::size_t kMaxRetainedScratch = 16777216;

// The largest buffer the current decode of this thread asked for (`last_png_reservation_for_test`).
thread_local std::size_t t_largest_reservation = 0;

void note_reservation(std::size_t size) { t_largest_reservation = std::max(t_largest_reservation, size); }

// A byte buffer that keeps its storage from one decode to the next and, unlike a vector, does not
// clear what it hands out: every byte is written before it is read.
class ScratchBuffer {
 public:
  std::span<std::uint8_t> take(std::size_t size) {
    note_reservation(size);
    if (size > capacity_) {
      storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return {storage_.get(), size};
  }

  void trim() {
    if (capacity_ <= kMaxRetainedScratch) return;
    storage_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
};

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// What a thread keeps between decodes, so that a run of screenshots does not fault in fresh pages
// for its compressed and filtered data each time.
struct DecodeScratch {
  ScratchBuffer compressed;
  ScratchBuffer filtered;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor{libdeflate_alloc_decompressor()};
};

// Gives back oversized scratch space when a decode ends, however it ends.
class ScratchTrim {
 public:
  explicit ScratchTrim(DecodeScratch& scratch) : scratch_(scratch) {}
  ScratchTrim(const ScratchTrim&) = delete;
  ScratchTrim& operator=(const ScratchTrim&) = delete;
  ~ScratchTrim() {
    scratch_.compressed.trim();
    scratch_.filtered.trim();
  }

 private:
  DecodeScratch& scratch_;
};

DecodeScratch& thread_scratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_type = 0;
};

// What the chunk walk keeps; the palette and transparency bytes are small and fixed in size.
struct ChunkState {
  std::optional<PngHeader> header;
  std::array<std::uint8_t, kMaxPaletteEntries * 3> palette{};
  std::size_t palette_entries = 0;
  std::array<std::uint8_t, kMaxTransparencyBytes> transparency{};
  std::size_t transparency_bytes = 0;
  std::vector<std::span<const std::uint8_t>> data_chunks;  // every IDAT's data, in file order
  std::size_t compressed_bytes = 0;
};

std::uint32_t read_u32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

Result<PngHeader> read_header(std::span<const std::uint8_t> data) {
  if (data.size() != kHeaderBytes)
    return make_error("invalid PNG: IHDR length {} (expected 13)", data.size());
  const std::uint32_t width = read_u32(data.data());
  const std::uint32_t height = read_u32(data.data() + 4);
  const std::uint8_t bit_depth = data[8];
  const std::uint8_t color_type = data[9];
  const std::uint8_t compression = data[10];
  const std::uint8_t filter = data[11];
  const std::uint8_t interlace = data[12];
  if (width == 0 || height == 0) return make_error("invalid PNG dimensions {}x{}", width, height);
  if (width > kMaxPngSide || height > kMaxPngSide) {
    return make_error("PNG dimensions {}x{} exceed maximum {}x{}", width, height, kMaxPngSide, kMaxPngSide);
  }
  const std::uint64_t pixel_count = std::uint64_t{width} * height;
  if (pixel_count > kMaxPngPixels) {
    return make_error("PNG pixel count {} exceeds maximum {}", pixel_count, kMaxPngPixels);
  }
  if (compression != 0) return make_error("unsupported PNG compression method {}", compression);
  if (filter != 0) return make_error("unsupported PNG filter method {}", filter);
  if (interlace != 0) return Error("unsupported PNG: interlaced PNGs are not supported");
  if (bit_depth != 8) {
    return make_error("unsupported PNG bit depth {} (only 8-bit PNGs are supported)", bit_depth);
  }
  if (color_type != 0 && color_type != 2 && color_type != 3 && color_type != 4 && color_type != 6) {
    return make_error("unsupported PNG color type {}", color_type);
  }
  return PngHeader{width, height, color_type};
}

// Handles one chunk; answers whether it was IEND, which ends the walk.
Result<bool> take_chunk(std::string_view type, std::span<const std::uint8_t> data, ChunkState& state) {
  const bool has_header = state.header.has_value();
  if (type == "IHDR") {
    if (has_header) return Error("invalid PNG: duplicate IHDR");
    TAV_TRY(state.header, read_header(data));
    return false;
  }
  if (type == "PLTE") {
    if (!has_header) return Error("invalid PNG: PLTE before IHDR");
    if (data.size() > state.palette.size() || data.size() % 3 != 0) {
      return Error("invalid PNG: malformed PLTE chunk");
    }
    std::copy(data.begin(), data.end(), state.palette.begin());
    state.palette_entries = data.size() / 3;
    return false;
  }
  if (type == "tRNS") {
    if (!has_header) return Error("invalid PNG: tRNS before IHDR");
    if (data.size() > state.transparency.size()) return Error("invalid PNG: malformed tRNS chunk");
    std::copy(data.begin(), data.end(), state.transparency.begin());
    state.transparency_bytes = data.size();
    return false;
  }
  if (type == "IDAT") {
    if (!has_header) return Error("invalid PNG: IDAT before IHDR");
    if (data.empty()) return false;
    state.data_chunks.push_back(data);
    state.compressed_bytes += data.size();
    return false;
  }
  if (type == "IEND") {
    if (!has_header) return Error("invalid PNG: missing IHDR");
    return true;
  }
  if (!has_header) return Error("invalid PNG: first chunk must be IHDR");
  return false;  // any other chunk, ancillary or critical, is skipped unread
}

// Walks the chunks after the signature up to IEND; bytes after IEND are not looked at.
Result<void> walk_chunks(std::span<const std::uint8_t> bytes, ChunkState& state) {
  std::size_t position = kSignature.size();
  while (position < bytes.size()) {
    const std::size_t left = bytes.size() - position;
    if (left < kChunkFrameBytes) return Error("invalid PNG: truncated chunk header");
    const std::uint32_t length = read_u32(bytes.data() + position);
    // Compared without adding to `position`, so that a length near 2^32 cannot wrap.
    if (length > left - kChunkFrameBytes) return Error("invalid PNG: truncated chunk data");
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + position + 4), 4);
    TAV_TRY(const bool at_end, take_chunk(type, bytes.subspan(position + 8, length), state));
    if (at_end) return ok();
    position += kChunkFrameBytes + length;
  }
  return Error(state.header ? "invalid PNG: missing IEND" : "invalid PNG: missing IHDR");
}

Error zlib_error(const z_stream& stream, int code) {
  return make_error("invalid PNG: zlib decode failed: {}", stream.msg != nullptr ? stream.msg : zError(code));
}

class InflateStream {
 public:
  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (initialized_) inflateEnd(&stream_);
  }

  Result<void> init() {
    const int code = inflateInit(&stream_);
    if (code != Z_OK) return zlib_error(stream_, code);
    initialized_ = true;
    return ok();
  }

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool initialized_ = false;
};

// Inflates one zlib stream with zlib, into `out` when it holds exactly `expected` bytes, or counting
// and dropping the bytes when it is empty (the data cannot fill the image, and only the reason is
// wanted). Past `expected` bytes the inflater gets a single overflow byte, so it never produces
// more than expected + 1 bytes. A stream whose input ends before the zlib end marker and its
// checksum is reported as a zlib failure rather than as a size mismatch: with all the bytes present
// but the checksum missing, a size message would name two equal sizes.
Result<void> inflate_with_zlib(std::span<const std::uint8_t> compressed, std::size_t expected,
                               std::span<std::uint8_t> out) {
  std::array<std::uint8_t, 16384> dropped{};
  InflateStream inflater;
  TAV_TRY(inflater.init());
  z_stream& stream = inflater.stream();
  // Both sizes fit zlib's 32-bit counters: the input is at most 16 MiB, the output at most 64 MiB.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  // The window is expected + 1 bytes, handed to the inflater in pieces.
  std::size_t window_left = expected + 1;
  std::size_t produced = 0;
  const auto next_piece = [&] {
    std::uint8_t* piece = dropped.data();
    std::size_t size = std::min(window_left, dropped.size());
    if (!out.empty() && produced < expected) {
      piece = out.data() + produced;
      size = expected - produced;
    }
    stream.next_out = piece;
    stream.avail_out = static_cast<uInt>(size);
    window_left -= size;
  };
  next_piece();
  for (;;) {
    const uInt offered = stream.avail_out;
    const int code = inflate(&stream, Z_NO_FLUSH);
    produced += offered - stream.avail_out;
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) return zlib_error(stream, code);
    if (stream.avail_out != 0) {
      // The inflater stops short of a full output window only when its input has run out.
      return Error("invalid PNG: zlib decode failed: unexpected end of compressed data");
    }
    if (window_left == 0) break;
    next_piece();
  }
  if (produced != expected) {
    return make_error("invalid PNG: decompressed size {} does not match expected {}", produced, expected);
  }
  return ok();
}

// Inflates the image data into `out` (exactly the filtered size). libdeflate does the work; when it
// refuses the stream or is missing, zlib reads it again, so that what is accepted and each message
// stay zlib's.
Result<void> inflate_exact(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> out,
                           libdeflate_decompressor* decompressor) {
  if (decompressor != nullptr &&
      libdeflate_zlib_decompress(decompressor, compressed.data(), compressed.size(), out.data(), out.size(),
                                 nullptr) == LIBDEFLATE_SUCCESS) {
    return ok();
  }
  return inflate_with_zlib(compressed, out.size(), out);
}

std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Reverses one row's filter in place: `row` holds the filtered bytes and receives the reconstructed
// ones, `previous` is the reconstructed row above (zeros for the first row). `Bpp` is the distance
// in bytes to the same sample of the pixel on the left, which counts as zero within the first pixel;
// as a constant it lets the compiler keep the left neighbours in registers.
template <std::size_t Bpp>
void unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t size) {
  const std::size_t head = std::min(Bpp, size);
  switch (filter) {
    case 0:
      break;
    case 1:
      for (std::size_t idx = Bpp; idx < size; ++idx)
        row[idx] = static_cast<std::uint8_t>(row[idx] + row[idx - Bpp]);
      break;
    case 2:
      for (std::size_t idx = 0; idx < size; ++idx)
        row[idx] = static_cast<std::uint8_t>(row[idx] + previous[idx]);
      break;
    case 3:
      for (std::size_t idx = 0; idx < head; ++idx)
        row[idx] = static_cast<std::uint8_t>(row[idx] + previous[idx] / 2);
      for (std::size_t idx = Bpp; idx < size; ++idx)
        row[idx] = static_cast<std::uint8_t>(row[idx] + (row[idx - Bpp] + previous[idx]) / 2);
      break;
    default:
      // Within the first pixel the left and upper-left neighbours are zero, so the predictor is the
      // byte above.
      for (std::size_t idx = 0; idx < head; ++idx)
        row[idx] = static_cast<std::uint8_t>(row[idx] + previous[idx]);
      for (std::size_t idx = Bpp; idx < size; ++idx) {
        row[idx] = static_cast<std::uint8_t>(
            row[idx] + paeth_predictor(row[idx - Bpp], previous[idx], previous[idx - Bpp]));
      }
      break;
  }
}

using UnfilterRow = void (*)(std::uint8_t, std::uint8_t*, const std::uint8_t*, std::size_t);

UnfilterRow unfilter_for(std::size_t bpp) {
  switch (bpp) {
    case 2:
      return unfilter_row<2>;
    case 3:
      return unfilter_row<3>;
    case 4:
      return unfilter_row<4>;
    default:
      return unfilter_row<1>;
  }
}

struct ColorKeys {
  std::optional<std::uint8_t> grey;
  std::optional<std::array<std::uint8_t, 3>> rgb;
};

// Only the low bytes of the 16-bit keys matter at 8-bit depth; any other length gives no key.
ColorKeys color_keys(const ChunkState& state, std::uint8_t color_type) {
  ColorKeys keys;
  const auto& bytes = state.transparency;
  if (color_type == 0 && state.transparency_bytes == 2) keys.grey = bytes[1];
  if (color_type == 2 && state.transparency_bytes == 6) keys.rgb = std::array{bytes[1], bytes[3], bytes[5]};
  return keys;
}

// Writes one reconstructed row as RGBA at `out`.
Result<void> write_rgba_row(std::span<const std::uint8_t> row, std::uint8_t color_type,
                            const ChunkState& state, const ColorKeys& keys, std::uint8_t* out) {
  const auto put = [&out](std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
    out += 4;
  };
  switch (color_type) {
    case 0:
      for (const std::uint8_t grey : row) put(grey, grey, grey, keys.grey == grey ? 0 : 255);
      break;
    case 2:
      for (std::size_t idx = 0; idx < row.size(); idx += 3) {
        const std::array rgb{row[idx], row[idx + 1], row[idx + 2]};
        put(rgb[0], rgb[1], rgb[2], keys.rgb == rgb ? 0 : 255);
      }
      break;
    case 3:
      for (const std::uint8_t index : row) {
        if (index >= state.palette_entries) {
          return make_error("invalid PNG: palette index {} out of range ({})", index, state.palette_entries);
        }
        const std::uint8_t* rgb = state.palette.data() + std::size_t{index} * 3;
        put(rgb[0], rgb[1], rgb[2], index < state.transparency_bytes ? state.transparency[index] : 255);
      }
      break;
    case 4:
      for (std::size_t idx = 0; idx < row.size(); idx += 2) put(row[idx], row[idx], row[idx], row[idx + 1]);
      break;
    default:
      for (std::size_t idx = 0; idx < row.size(); idx += 4)
        put(row[idx], row[idx + 1], row[idx + 2], row[idx + 3]);
      break;
  }
  return ok();
}

std::size_t channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;  // grey, palette index
  }
}

// The image data as one span: the only IDAT's own bytes, or every IDAT's joined in `buffer`.
std::span<const std::uint8_t> join_data_chunks(const ChunkState& state, ScratchBuffer& buffer) {
  if (state.data_chunks.size() == 1) return state.data_chunks.front();
  const std::span<std::uint8_t> joined = buffer.take(state.compressed_bytes);
  std::uint8_t* out = joined.data();
  for (const auto chunk : state.data_chunks) out = std::copy(chunk.begin(), chunk.end(), out);
  return joined;
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  t_largest_reservation = 0;
  if (bytes.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return Error("invalid PNG: missing PNG signature");
  }
  if (bytes.size() > kMaxPngBytes) {
    return make_error("PNG size {} bytes exceeds maximum {} bytes", bytes.size(), kMaxPngBytes);
  }
  ChunkState state;
  TAV_TRY(walk_chunks(bytes, state));
  const PngHeader header = *state.header;
  if (state.compressed_bytes == 0) return Error("invalid PNG: missing IDAT");
  if (header.color_type == 3 && state.palette_entries == 0) {
    return Error("invalid PNG: indexed image missing PLTE");
  }

  const std::size_t channels = channels_of(header.color_type);
  const std::size_t row_bytes = std::size_t{header.width} * channels;
  const std::size_t stride = row_bytes + 1;
  const std::size_t expected = std::size_t{header.height} * stride;

  DecodeScratch& scratch = thread_scratch();
  const ScratchTrim trim_after{scratch};
  const std::span<const std::uint8_t> compressed = join_data_chunks(state, scratch.compressed);
  if (expected / kMaxDeflateRatio > compressed.size()) {
    // Too little data for the image: nothing the size of the image is made, zlib only names the fault.
    TAV_TRY(inflate_with_zlib(compressed, expected, {}));
  }
  const std::span<std::uint8_t> filtered = scratch.filtered.take(expected);
  TAV_TRY(inflate_exact(compressed, filtered, scratch.decompressor.get()));

  const ColorKeys keys = color_keys(state, header.color_type);
  const UnfilterRow unfilter = unfilter_for(channels);
  // The row above the first one reads as zeros.
  const std::vector<std::uint8_t> zero_row(row_bytes, 0);
  RgbaImage image;
  image.width = header.width;
  image.height = header.height;
  note_reservation(std::size_t{header.width} * header.height * 4);
  image.pixels.resize(std::size_t{header.width} * header.height * 4);
  const std::uint8_t* previous = zero_row.data();
  for (std::size_t row_idx = 0; row_idx < header.height; ++row_idx) {
    std::uint8_t* slice = filtered.data() + row_idx * stride;
    const std::uint8_t filter = slice[0];
    if (filter > 4) return make_error("invalid PNG: unknown scanline filter {} on row {}", filter, row_idx);
    unfilter(filter, slice + 1, previous, row_bytes);
    TAV_TRY(write_rgba_row(std::span(slice + 1, row_bytes), header.color_type, state, keys,
                           image.pixels.data() + row_idx * std::size_t{header.width} * 4));
    previous = slice + 1;
  }
  return image;
}

std::size_t last_png_reservation_for_test() { return t_largest_reservation; }

}  // namespace tav::runner::image
