/*
 * Reads PDF syntax in place from byte views, without building an object tree. dict_get is the hub:
 * it returns the offset just past a key, and dict_name_is, dict_int, dict_refs and filter_names
 * skip blanks from there and parse the value they expect. Offsets are indices into the same view
 * that was passed in, so they must not be used with another slice. dict_get and dict_end step over
 * literal strings with parse_literal_string, so that brackets inside text do not count as
 * structure. decode_stream uses the dictionary's filters to decode a stream's bytes and charges
 * inflated output to the caller's DecodeBudget.
 */
#include "runner/pdf/internal/syntax.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner::pdf {
namespace {

constexpr std::string_view kEndobj = "endobj";

// Takes hex digits of either case and is absent for other bytes, which lets parse_hex_token refuse
// them and decode_hex_lenient skip them.
std::optional<int> hex_value(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return std::nullopt;
}

// The caller checks the bounds. The cast keeps bytes from 0x80 up positive where char is signed,
// which the range tests and shifts here rely on.
unsigned char at(std::string_view slice, std::size_t position) {
  return static_cast<unsigned char>(slice[position]);
}

// Decimal digits at `position` as an unsigned 32-bit number; absent without a digit or on overflow.
std::optional<std::pair<std::uint32_t, std::size_t>> parse_u32(std::string_view slice, std::size_t position) {
  std::uint64_t value = 0;
  std::size_t end = position;
  while (end < slice.size() && is_digit(at(slice, end))) {
    value = value * 10 + (at(slice, end) - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the run is:
    // 4294967295 is accepted, 4294967296 is absent.
    if (value > UINT32_MAX) return std::nullopt;
    ++end;
  }
  if (end == position) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(value), end};
}

// Returns the offset of the first delimiter at or after `position`, or the slice's size. Callers
// pass the offset after the slash, because the slash is itself a delimiter and would give an empty
// name.
std::size_t name_end(std::string_view slice, std::size_t position) {
  while (position < slice.size() && !is_delimiter(at(slice, position))) ++position;
  return position;
}

// Inflates `input` as a zlib stream (or raw deflate when `raw`), keeping at most `limit` bytes of
// output. A stream that fails, or yields nothing, is absent; one whose input runs out early keeps
// what it produced.
std::optional<std::string> inflate_limited(std::string_view input, std::size_t limit, bool raw) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate data, with no header or checksum.
  if (inflateInit2(&stream, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  // Left uninitialised: zlib writes what is read, and clearing 64 KiB per stream was a tenth of an
  // ordinary document's reading.
  std::array<unsigned char, 65536> buffer;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  bool failed = false;
  // One byte beyond the limit is read, to know that the stream went on.
  while (out.size() <= limit) {
    // With a limit of 100 the first round offers 101 bytes. If all are filled the loop ends with
    // 101 in `out`, and the last one is cut off below.
    const std::size_t room = std::min(buffer.size(), limit + 1 - out.size());
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(room);
    const int code = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer.data()), room - stream.avail_out);
    if (code == Z_STREAM_END) break;
    if (code == Z_BUF_ERROR) break;  // no progress possible: the input ran out
    // Corrupt data and a stream that needs a preset dictionary end here, and output already
    // produced is discarded with them.
    if (code != Z_OK) {
      failed = true;
      break;
    }
  }
  inflateEnd(&stream);
  if (failed || out.empty()) return std::nullopt;
  // Reaching the limit is not a failure: the caller gets the first `limit` bytes.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Lists the filters in the order they are to be undone. `/Filter /Fl` gives one name and `/Filter
// [/AHx /Fl]` gives two. A missing key, or a value that is neither a name nor an array, gives an
// empty list, on which decode_stream returns the bytes undecoded.
std::vector<std::string> filter_names(std::string_view dict) {
  std::vector<std::string> names;
  const std::optional<std::size_t> key = dict_get(dict, "Filter");
  if (!key) return names;
  std::size_t position = skip_blanks(dict, *key);
  if (position >= dict.size()) return names;
  if (dict[position] == '/') {
    names.push_back(lossy_text(dict.substr(position + 1, name_end(dict, position + 1) - position - 1)));
    return names;
  }
  if (dict[position] != '[') return names;
  ++position;
  while (position < dict.size() && dict[position] != ']') {
    if (dict[position] != '/') {
      ++position;
      continue;
    }
    const std::size_t end = name_end(dict, position + 1);
    names.push_back(lossy_text(dict.substr(position + 1, end - position - 1)));
    // name_end stops on a delimiter, so a closing bracket right after the name is still seen by
    // the loop condition.
    position = end;
  }
  return names;
}

}  // namespace

// Tab, line feed, form feed, carriage return and space. Byte 0 is not counted, so it does not end
// a name or a number here.
bool is_whitespace(unsigned char byte) {
  return byte == 9 || byte == 10 || byte == 12 || byte == 13 || byte == 32;
}

bool is_delimiter(unsigned char byte) {
  switch (byte) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return is_whitespace(byte);
  }
}

bool is_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// Steps over whitespace and `%` comments in any mixture. The comment loop stops on the line end,
// which the next round takes as whitespace. May return slice.size(), so callers test the bound
// before they read.
std::size_t skip_blanks(std::string_view slice, std::size_t position) {
  while (position < slice.size()) {
    const unsigned char byte = at(slice, position);
    if (is_whitespace(byte)) {
      ++position;
    } else if (byte == '%') {
      while (position < slice.size() && slice[position] != '\n' && slice[position] != '\r') ++position;
    } else {
      break;
    }
  }
  return position;
}

// Returns the offset just past the `>>` that matches the `<<` at `position`, or absent when there
// is no `<<` or it is never closed. In `<</A<</B 1>>>>` the depth reaches 2, the first `>>` lowers
// it to 1 and the second returns 15. `position` may equal the slice's size, but beyond it substr
// throws.
std::optional<std::size_t> dict_end(std::string_view slice, std::size_t position) {
  if (slice.substr(position, 2) != "<<") return std::nullopt;
  int depth = 0;
  while (position < slice.size()) {
    const char byte = slice[position];
    if (byte == '(') {
      // Moves `position` past the whole string, so `(>>)` does not close the dictionary. The text
      // itself is thrown away.
      parse_literal_string(slice, position);
    } else if (byte == '<' && position + 1 < slice.size() && slice[position + 1] == '<') {
      ++depth;
      position += 2;
    } else if (byte == '>' && position + 1 < slice.size() && slice[position + 1] == '>') {
      position += 2;
      if (depth < 2) return position;
      --depth;
    } else {
      ++position;
    }
  }
  return std::nullopt;
}

// Accepts a dictionary with or without its outer `<<`. In `<</A<</K 1>>/K 2>>` the inner K sits at
// depth 2 and is passed over, so the result is the offset just after the second K. The key is
// given without its slash and must match the whole name byte for byte.
std::optional<std::size_t> dict_get(std::string_view text, std::string_view key) {
  const bool wrapped = text.starts_with("<<");
  int depth = wrapped ? 1 : 0;
  std::size_t position = wrapped ? 2 : 0;
  while (position < text.size()) {
    const char byte = text[position];
    if (byte == '(') {
      parse_literal_string(text, position);
    } else if (text.compare(position, 2, "<<") == 0) {
      ++depth;
      position += 2;
    } else if (text.compare(position, 2, ">>") == 0) {
      // The outermost dictionary ends here, so names in whatever follows it are not searched.
      if (depth < 2) return std::nullopt;
      --depth;
      position += 2;
    } else if (byte == '/' && depth < 2) {
      const std::size_t end = name_end(text, position + 1);
      if (text.substr(position + 1, end - position - 1) == key) return end;
      position = end;
    } else {
      ++position;
    }
  }
  return std::nullopt;
}

// False also when the key is missing or its value is not a direct name. The bytes are compared as
// written, with `#` escapes left undecoded.
bool dict_name_is(std::string_view text, std::string_view key, std::string_view expected) {
  const std::optional<std::size_t> found = dict_get(text, key);
  if (!found) return false;
  const std::size_t position = skip_blanks(text, *found);
  if (position >= text.size() || text[position] != '/') return false;
  return text.substr(position + 1, name_end(text, position + 1) - position - 1) == expected;
}

// Reads a direct integer with an optional minus sign. `/Length 42>>` gives 42, while `/Length 42 0
// R` is absent. A magnitude above 32 bits is absent too.
std::optional<std::int64_t> dict_int(std::string_view text, std::string_view key) {
  const std::optional<std::size_t> found = dict_get(text, key);
  if (!found) return std::nullopt;
  std::size_t position = skip_blanks(text, *found);
  const bool negative = position < text.size() && text[position] == '-';
  if (negative) ++position;
  const auto number = parse_u32(text, position);
  if (!number) return std::nullopt;
  // `N G R` is a reference, and references are never followed for integers.
  std::size_t after = skip_blanks(text, number->second);
  if (const auto generation = parse_u32(text, after)) {
    after = skip_blanks(text, generation->second);
    if (after < text.size() && text[after] == 'R') return std::nullopt;
  }
  // Widened to 64 bits before the sign is applied, so the whole unsigned 32-bit range can be
  // negated.
  const std::int64_t value = number->first;
  return negative ? -value : value;
}

// Parses `N G R` and returns N with the offset just past the R; `12 0 R` at offset 0 gives {12,
// 6}. The generation must be present but is not returned. `position` must already be on the first
// digit, as leading blanks are not skipped.
std::optional<std::pair<std::uint32_t, std::size_t>> parse_ref(std::string_view slice, std::size_t position) {
  const auto number = parse_u32(slice, position);
  if (!number || number->second >= slice.size() || !is_whitespace(at(slice, number->second)))
    return std::nullopt;
  const auto generation = parse_u32(slice, skip_blanks(slice, number->second));
  if (!generation || generation->second >= slice.size() || !is_whitespace(at(slice, generation->second))) {
    return std::nullopt;
  }
  const std::size_t r = skip_blanks(slice, generation->second);
  if (r >= slice.size() || slice[r] != 'R') return std::nullopt;
  // R must be a whole token, otherwise `1 0 RG` would pass for a reference.
  if (r + 1 < slice.size() && !is_delimiter(at(slice, r + 1))) return std::nullopt;
  return std::pair{number->first, r + 1};
}

// Collects references in order, duplicates included. Where none starts, the scan moves on one byte
// and tries again, so other values between references are passed over.
std::vector<std::uint32_t> parse_refs(std::string_view slice) {
  std::vector<std::uint32_t> refs;
  std::size_t position = 0;
  while (position < slice.size()) {
    position = skip_blanks(slice, position);
    if (const auto ref = parse_ref(slice, position)) {
      refs.push_back(ref->first);
      position = ref->second;
    } else {
      ++position;
    }
  }
  return refs;
}

// A single reference and an array of them give the same kind of list. Other values give an empty
// one, and an array that is never closed is read to the end of the text.
std::vector<std::uint32_t> dict_refs(std::string_view text, std::string_view key) {
  const std::optional<std::size_t> found = dict_get(text, key);
  if (!found) return {};
  const std::size_t position = skip_blanks(text, *found);
  if (const auto ref = parse_ref(text, position)) return {ref->first};
  if (position >= text.size() || text[position] != '[') return {};
  const std::size_t close = text.find(']', position + 1);
  return parse_refs(text.substr(
      position + 1, close == std::string_view::npos ? std::string_view::npos : close - position - 1));
}

// Pairs a name with the reference that directly follows it, as in `/F1 5 0 R`. Names with another
// kind of value are left out. No depth is kept and the scan ends at the first `>>`, so it suits a
// flat dictionary.
std::vector<std::pair<std::string, std::uint32_t>> dict_name_refs(std::string_view text) {
  std::vector<std::pair<std::string, std::uint32_t>> pairs;
  std::size_t position = text.starts_with("<<") ? 2 : 0;
  for (;;) {
    position = skip_blanks(text, position);
    if (position >= text.size() || text.compare(position, 2, ">>") == 0) break;
    if (text[position] != '/') {
      ++position;
      continue;
    }
    const std::size_t end = name_end(text, position + 1);
    std::string name = lossy_text(text.substr(position + 1, end - position - 1));
    position = end;
    if (const auto ref = parse_ref(text, skip_blanks(text, end))) {
      pairs.emplace_back(std::move(name), ref->first);
      position = ref->second;
    }
  }
  return pairs;
}

// `position` must be on the opening parenthesis and is left just past the matching closing one, or
// at the end of the slice when the string is never closed. Balanced inner parentheses are kept as
// text: `(a(b)c)` gives `a(b)c`.
std::string parse_literal_string(std::string_view slice, std::size_t& position) {
  std::string out;
  int depth = 1;
  ++position;  // the opening parenthesis
  while (position < slice.size()) {
    const char byte = slice[position++];
    if (byte == '(') {
      ++depth;
      out.push_back(byte);
      continue;
    }
    if (byte == ')') {
      if (--depth == 0) break;
      out.push_back(byte);
      continue;
    }
    if (byte != '\\') {
      out.push_back(byte);
      continue;
    }
    if (position >= slice.size()) break;
    const char escaped = slice[position++];
    switch (escaped) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      // A backslash before a line end joins the two lines, so neither byte is kept; CR LF counts
      // as one line end.
      case '\n':
        break;
      case '\r':
        if (position < slice.size() && slice[position] == '\n') ++position;
        break;
      default:
        if (escaped >= '0' && escaped <= '7') {
          unsigned value = static_cast<unsigned>(escaped - '0');
          // Takes up to three octal digits. `\101` runs 1, 8, 65 and gives `A`; in `\1012` the
          // final 2 is ordinary text.
          for (int digits = 1;
               digits < 3 && position < slice.size() && slice[position] >= '0' && slice[position] <= '7';
               ++digits) {
            value = value * 8 + static_cast<unsigned>(slice[position++] - '0');
          }
          // Three digits can reach 511, so the high bit is dropped: `\400` is 256 and becomes byte
          // 0.
          out.push_back(static_cast<char>(value & 0xFF));
        } else {
          out.push_back(escaped);  // \( \) \\ and any other byte stand for themselves
        }
        break;
    }
  }
  return out;
}

// The strict reader: the token must include its angle brackets, and one byte that is neither hex
// nor whitespace makes it absent. `<>` is valid and gives an empty string.
std::optional<std::string> parse_hex_token(std::string_view token) {
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return std::nullopt;
  HexBytes bytes;
  for (const char byte : token.substr(1, token.size() - 2)) {
    if (is_whitespace(static_cast<unsigned char>(byte))) continue;
    const std::optional<int> nibble = hex_value(static_cast<unsigned char>(byte));
    if (!nibble) return std::nullopt;
    bytes.add(*nibble);
  }
  return bytes.finish();
}

// The lenient reader for stream data: it stops at the first `>`, or at the end without one, and
// ignores bytes that are not hex digits.
std::string decode_hex_lenient(std::string_view data) {
  HexBytes bytes;
  for (const char byte : data.substr(0, data.find('>'))) {
    if (const std::optional<int> nibble = hex_value(static_cast<unsigned char>(byte))) bytes.add(*nibble);
  }
  return bytes.finish();
}

// Digits arrive one at a time: the first of a pair waits in `high_` and the second completes the
// byte, so 4 then 1 gives 0x41.
void HexBytes::add(int nibble) {
  if (!high_) {
    high_ = nibble;
    return;
  }
  out_.push_back(static_cast<char>(*high_ * 16 + nibble));
  high_.reset();
}

// A digit left without a partner is taken as the high half, so `901FA` ends in 0xA0. The bytes are
// moved out, so this is called once, after the last digit.
std::string HexBytes::finish() {
  if (high_) out_.push_back(static_cast<char>(*high_ * 16));
  high_.reset();
  return std::move(out_);
}

// Finds the offset of the next `endobj` that stands as a word of its own; the one in `endobjx` is
// passed over. Strings and streams are not recognised, so the word is also found inside them.
std::optional<std::size_t> find_endobj(std::string_view file, std::size_t start) {
  for (std::size_t found = file.find(kEndobj, start); found != std::string_view::npos;
       found = file.find(kEndobj, found + 1)) {
    const bool free_before = found == 0 || is_delimiter(at(file, found - 1));
    const std::size_t after = found + kEndobj.size();
    const bool free_after = after >= file.size() || is_delimiter(at(file, after));
    if (free_before && free_after) return found;
  }
  return std::nullopt;
}

// Converts big-endian UTF-16 to UTF-8 and expects any byte order mark to be removed already. An
// odd last byte is dropped, except that a lone single byte is taken as the code point of that
// value.
std::string decode_utf16be(std::string_view bytes) {
  std::string out;
  if (bytes.size() == 1) {
    text::append_utf8(out, static_cast<unsigned char>(bytes[0]));
    return out;
  }
  for (std::size_t position = 0; position + 1 < bytes.size(); position += 2) {
    const char32_t unit = (char32_t{at(bytes, position)} << 8) | at(bytes, position + 1);
    if (unit >= 0xD800 && unit <= 0xDBFF && position + 3 < bytes.size()) {
      const char32_t low = (char32_t{at(bytes, position + 2)} << 8) | at(bytes, position + 3);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 skips the
        // low half, and the loop adds the other 2.
        text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        position += 2;
        continue;
      }
    }
    // Halves without a partner and U+0000 are left out of the result; the unit after them is still
    // read normally.
    if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0) continue;
    text::append_utf8(out, unit);
  }
  return out;
}

bool ends_with_whitespace(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = text.size() - 1;
  // Back to the lead byte of the last character.
  while (start > 0 && (at(text, start) & 0xC0) == 0x80 && text.size() - start < 4) --start;
  const text::DecodedChar last = text::decode_char(text, start);
  // The decoded character must end exactly at the end of the text, so a cut or malformed last
  // character counts as not whitespace.
  return last.valid && start + last.length == text.size() && text::is_white_space(last.value);
}

std::string lossy_text(std::string_view bytes) { return text::to_valid_utf8(bytes); }

// Undoes the filters in their listed order, each working on the previous one's output. One unknown
// filter makes the whole stream absent rather than half decoded. The same `budget` must be passed
// for the streams of one document, because its running total is what bounds them together.
std::optional<std::string> decode_stream(std::string_view dict, std::string_view raw, DecodeBudget& budget) {
  std::string_view trimmed = raw;
  // One line end before the end of the stream data is dropped. CR LF is tested first, since
  // testing for LF alone would leave the CR behind.
  if (trimmed.ends_with("\r\n")) {
    trimmed.remove_suffix(2);
  } else if (trimmed.ends_with('\n') || trimmed.ends_with('\r')) {
    trimmed.remove_suffix(1);
  }
  const std::vector<std::string> filters = filter_names(dict);
  if (filters.empty()) {
    if (raw.size() > kMaxStreamBytes) return std::nullopt;
    return std::string(trimmed);
  }
  std::string data(trimmed);
  for (const std::string& filter : filters) {
    if (filter == "FlateDecode" || filter == "Fl") {
      // Leaving here when the total is used up also keeps the subtraction below from wrapping and
      // the limit above zero.
      if (budget.inflated >= kMaxDocumentInflatedBytes) return std::nullopt;
      const std::size_t limit = std::min(kMaxStreamBytes, kMaxDocumentInflatedBytes - budget.inflated);
      std::optional<std::string> inflated = inflate_limited(data, limit, /*raw=*/false);
      // Some streams lack a usable zlib header, so the same data is tried once more as raw
      // deflate.
      if (!inflated) inflated = inflate_limited(data, limit, /*raw=*/true);
      if (!inflated) return std::nullopt;
      // The output is at most `limit` bytes, so the total cannot pass kMaxDocumentInflatedBytes.
      budget.inflated += inflated->size();
      data = std::move(*inflated);
    } else if (filter == "ASCIIHexDecode" || filter == "AHx") {
      data = decode_hex_lenient(data);
    } else {
      return std::nullopt;
    }
  }
  return data;
}

}  // namespace tav::runner::pdf
