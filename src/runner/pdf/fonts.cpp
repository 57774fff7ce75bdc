/*
 * Turns the bytes a PDF font shows into UTF-8 text and finds which fonts and forms a resource name
 * stands for. A CMap stream is split into tokens, and its bfchar and bfrange blocks fill a map
 * from code bytes to text. A font then pairs that shared map with the code points of its
 * Differences array. Decoding follows a fixed preference: the CMap alone when there is one, then a
 * UTF-16 byte order mark, then Differences, then the built-in single-byte table. CMaps must be
 * parsed before fonts are read, and fonts before resources are collected, since each step looks up
 * the results of the one before.
 */
#include "runner/pdf/internal/fonts.h"

#include <algorithm>
#include <utility>

#include "base/text/utf8.h"

namespace tav::runner::pdf {
namespace {

// One range stores at most this many codes beyond its first.
constexpr std::uint64_t kMaxRangeSpan = 4096;
// Four bytes keep a code and every offset added to it well inside the 64-bit arithmetic used for
// ranges.
constexpr std::size_t kMaxRangeCodeBytes = 4;

struct GlyphName {
  std::string_view name;
  char32_t code_point;
};

// Names match exactly, case included. Dashes and single quotes become plain ASCII here, so the
// glyph name endash gives U+002D, while byte 0x96 in the table below gives U+2013. The fi and fl
// ligatures keep their own code points.
constexpr GlyphName kGlyphNames[] = {
    {"at", 0x40},         {"fi", 0xFB01},       {"fl", 0xFB02},       {"one", 0x31},
    {"two", 0x32},        {"six", 0x36},        {"yen", 0xA5},        {"plus", 0x2B},
    {"zero", 0x30},       {"four", 0x34},       {"five", 0x35},       {"nine", 0x39},
    {"less", 0x3C},       {"Euro", 0x20AC},     {"space", 0x20},      {"comma", 0x2C},
    {"minus", 0x2D},      {"slash", 0x2F},      {"three", 0x33},      {"seven", 0x37},
    {"eight", 0x38},      {"colon", 0x3A},      {"equal", 0x3D},      {"exclam", 0x21},
    {"dollar", 0x24},     {"hyphen", 0x2D},     {"endash", 0x2D},     {"emdash", 0x2D},
    {"period", 0x2E},     {"eacute", 0xE9},     {"egrave", 0xE8},     {"aacute", 0xE1},
    {"percent", 0x25},    {"greater", 0x3E},    {"quotedbl", 0x22},   {"asterisk", 0x2A},
    {"question", 0x3F},   {"sterling", 0xA3},   {"ampersand", 0x26},  {"parenleft", 0x28},
    {"semicolon", 0x3B},  {"adieresis", 0xE4},  {"odieresis", 0xF6},  {"udieresis", 0xFC},
    {"Adieresis", 0xC4},  {"Odieresis", 0xD6},  {"Udieresis", 0xDC},  {"numbersign", 0x23},
    {"quoteright", 0x27}, {"parenright", 0x29}, {"germandbls", 0xDF}, {"quotesingle", 0x27},
};

// Windows code page 1252 at 0x80 to 0x9F; 0 where it defines nothing.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Each byte listed here is also handled by an earlier branch of cmap_tokens, so its word branch
// takes at least one byte and the loop moves on.
bool ends_cmap_token(char byte) {
  return is_whitespace(static_cast<unsigned char>(byte)) || byte == '%' || byte == '<' || byte == '>' ||
         byte == '[' || byte == ']';
}

// Hex strings keep their angle brackets, which tells them apart from words and numbers in later
// steps. Brackets of arrays become tokens of their own, and comments and blanks vanish.
std::vector<std::string> cmap_tokens(std::string_view data) {
  std::vector<std::string> tokens;
  std::size_t position = 0;
  while (position < data.size()) {
    const char byte = data[position];
    if (is_whitespace(static_cast<unsigned char>(byte)) || byte == '>') {
      ++position;
    } else if (byte == '%') {
      while (position < data.size() && data[position] != '\n' && data[position] != '\r') ++position;
    } else if (byte == '<') {
      const std::size_t close = data.find('>', position);
      // A hex string that never closes takes the rest of the data, which ends the loop.
      const std::size_t end = close == std::string_view::npos ? data.size() : close + 1;
      tokens.push_back(lossy_text(data.substr(position, end - position)));
      position = end;
    } else if (byte == '[' || byte == ']') {
      tokens.emplace_back(1, byte);
      ++position;
    } else {
      std::size_t end = position;
      while (end < data.size() && !ends_cmap_token(data[end])) ++end;
      tokens.push_back(lossy_text(data.substr(position, end - position)));
      position = end;
    }
  }
  return tokens;
}

// Bytes 01 02 give 258. More than eight bytes would push the leading ones out, so callers limit
// the length first.
std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

// The inverse of big_endian at a given width. The width matters because map keys are raw bytes:
// 0x41 at length 2 must give 00 41, which is a different key from the single byte 41.
std::string big_endian_code(std::uint64_t value, std::size_t length) {
  std::string code(length, '\0');
  for (std::size_t idx = length; idx-- > 0;) {
    code[idx] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return code;
}

// Adds one to the bytes as a big-endian number; false when they were all 0xFF (and wrapped to zeros).
bool increment(std::string& bytes) {
  for (std::size_t idx = bytes.size(); idx-- > 0;) {
    unsigned char& byte = reinterpret_cast<unsigned char&>(bytes[idx]);
    if (byte != 0xFF) {
      ++byte;
      return true;
    }
    byte = 0;
  }
  return false;
}

// Collects entries while charging for them, then hands the map over. finish moves the map out, so
// it is the last call.
class CMapBuilder {
 public:
  explicit CMapBuilder(WorkBudget& work) : work_(work) {}

  void store(std::string code, std::string_view destination) {
    std::string text = decode_utf16be(destination);
    // An empty code would match in decode_text without advancing, and its loop would not end.
    if (code.empty() || text.empty()) return;
    // The charge comes before the insertion, so an entry the budget refuses is not stored.
    if (!work_.charge(code.size() + text.size())) return;
    // When a code is mapped twice, the later mapping wins.
    map_.entries.insert_or_assign(std::move(code), std::move(text));
  }

  bool is_spent() const { return work_.is_spent(); }

  ToUnicodeMap finish() {
    for (const auto& [code, text] : map_.entries) map_.code_lengths.push_back(code.size());
    // decode_text relies on longest first. Sorting also puts equal lengths side by side, which
    // unique needs to drop the repeats.
    std::sort(map_.code_lengths.begin(), map_.code_lengths.end(), std::greater<>());
    map_.code_lengths.erase(std::unique(map_.code_lengths.begin(), map_.code_lengths.end()),
                            map_.code_lengths.end());
    return std::move(map_);
  }

 private:
  WorkBudget& work_;
  ToUnicodeMap map_;
};

// The bfchar pairs from `idx`; returns the index after the block.
std::size_t read_bfchar(const std::vector<std::string>& tokens, std::size_t idx, CMapBuilder& builder) {
  while (idx + 1 < tokens.size() && tokens[idx] != "endbfchar" && !builder.is_spent()) {
    const std::optional<std::string> source = parse_hex_token(tokens[idx]);
    const std::optional<std::string> destination = parse_hex_token(tokens[idx + 1]);
    if (!source || !destination) {
      // Moving one token rather than two finds the pairing again after a bad token. With a lone
      // <01> before endbfchar, the next step lands on endbfchar and stops instead of jumping over
      // it.
      ++idx;
      continue;
    }
    builder.store(*source, *destination);
    idx += 2;
  }
  return idx;
}

// One bfrange triple at `idx`; returns the index to go on from.
std::size_t read_bfrange_triple(const std::vector<std::string>& tokens, std::size_t idx,
                                CMapBuilder& builder) {
  const std::optional<std::string> low = parse_hex_token(tokens[idx]);
  const std::optional<std::string> high = parse_hex_token(tokens[idx + 1]);
  // Both ends must have the same width, since that width is used to write every code of the range.
  if (!low || !high || low->size() != high->size() || low->empty() || low->size() > kMaxRangeCodeBytes) {
    return idx + 1;
  }
  const std::uint64_t first = big_endian(*low);
  const std::uint64_t last = big_endian(*high);
  // A reversed range counts as its first code alone. The range <0000> <FFFF> is cut to a span of
  // 4096, so it covers at most 4097 codes.
  const std::uint64_t span = std::min(last > first ? last - first : 0, kMaxRangeSpan);
  // The array form gives each code its own text: <01> <03> [<0041> <0042> <0043>] maps 01 to A, 02
  // to B and 03 to C. An element that is not hex still uses up its code.
  if (tokens[idx + 2] == "[") {
    std::size_t element = idx + 3;
    for (std::uint64_t offset = 0; element < tokens.size() && tokens[element] != "]"; ++element, ++offset) {
      // Surplus elements are stepped over rather than ending the loop, so that the index still
      // reaches the closing bracket.
      if (offset > span) continue;
      if (const std::optional<std::string> destination = parse_hex_token(tokens[element])) {
        builder.store(big_endian_code(first + offset, low->size()), *destination);
      }
    }
    // For an array that never closes this is beyond the token count, which the callers' bounds
    // checks take as the end.
    return element + 1;  // past the closing bracket
  }
  std::optional<std::string> destination = parse_hex_token(tokens[idx + 2]);
  if (!destination) return idx + 1;
  // The single-destination form counts up both sides: <0041> <0043> <0061> maps 0041 to a, 0042 to
  // b and 0043 to c.
  for (std::uint64_t offset = 0; offset <= span && !builder.is_spent(); ++offset) {
    builder.store(big_endian_code(first + offset, low->size()), *destination);
    // Stops once the destination wraps, as the remaining codes would otherwise map to text counted
    // up from zero.
    if (!increment(*destination)) break;
  }
  return idx + 3;
}

// The resources dictionary, a font or form dictionary that an object names under `key`: inline, or
// the text of the object a reference points to.
std::optional<std::string_view> inline_or_referenced(std::string_view text, std::string_view key,
                                                     const ObjectTable& objects) {
  // The view returned points into `text` or into the object table, so it is valid only while both
  // stay unchanged.
  const std::optional<std::size_t> found = dict_get(text, key);
  if (!found) return std::nullopt;
  const std::size_t position = skip_blanks(text, *found);
  if (const std::optional<std::size_t> end = dict_end(text, position))
    return text.substr(position, *end - position);
  if (const auto ref = parse_ref(text, position)) {
    const auto object = objects.find(ref->first);
    if (object != objects.end()) return std::string_view(object->second.text);
  }
  return std::nullopt;
}

// A number sets the current code, and each name takes that code and moves it on by one. From [65
// /A /B 200 /eacute] come 65 to A, 66 to B and 200 to U+00E9.
std::optional<std::array<char32_t, 256>> read_differences(std::string_view encoding) {
  const std::optional<std::size_t> found = dict_get(encoding, "Differences");
  if (!found) return std::nullopt;
  std::size_t position = skip_blanks(encoding, *found);
  if (position >= encoding.size() || encoding[position] != '[') return std::nullopt;
  ++position;
  std::array<char32_t, 256> differences{};
  std::uint64_t code = 0;
  for (;;) {
    position = skip_blanks(encoding, position);
    if (position >= encoding.size() || encoding[position] == ']') break;
    const unsigned char byte = static_cast<unsigned char>(encoding[position]);
    if (is_digit(byte)) {
      code = 0;
      while (position < encoding.size() && is_digit(static_cast<unsigned char>(encoding[position]))) {
        // Clamped so that a long run of digits cannot wrap round to a small code and overwrite a
        // real entry.
        code =
            std::min<std::uint64_t>(code * 10 + static_cast<unsigned>(encoding[position] - '0'), UINT32_MAX);
        ++position;
      }
    } else if (byte == '/') {
      std::size_t end = position + 1;
      while (end < encoding.size() && !is_delimiter(static_cast<unsigned char>(encoding[end]))) ++end;
      const std::string name = lossy_text(encoding.substr(position + 1, end - position - 1));
      // Guards the index into the 256 entries. A name that is out of range or unknown still
      // advances the code, which keeps the names after it aligned.
      if (code <= 255) {
        if (const std::optional<char32_t> code_point = glyph_code_point(name))
          differences[code] = *code_point;
      }
      code = std::min<std::uint64_t>(code + 1, UINT32_MAX);
      position = end;
    } else {
      ++position;
    }
  }
  return differences;
}

}  // namespace

ToUnicodeMap parse_to_unicode(std::string_view data, WorkBudget& work) {
  CMapBuilder builder(work);
  // The scan is paid for before any token is made; if the budget refuses, the map comes back
  // empty.
  if (!work.charge(data.size())) return builder.finish();
  const std::vector<std::string> tokens = cmap_tokens(data);
  std::size_t idx = 0;
  while (idx < tokens.size() && !builder.is_spent()) {
    if (tokens[idx] == "beginbfchar") {
      idx = read_bfchar(tokens, idx + 1, builder);
    } else if (tokens[idx] == "beginbfrange") {
      ++idx;
      // Three tokens must remain, because read_bfrange_triple reads them without checking bounds
      // itself.
      while (idx + 2 < tokens.size() && tokens[idx] != "endbfrange" && !builder.is_spent()) {
        idx = read_bfrange_triple(tokens, idx, builder);
      }
    } else {
      // Other words are passed over, the end markers the block readers stop on included. Codespace
      // ranges are among them: code lengths come from the stored entries.
      ++idx;
    }
  }
  return builder.finish();
}

bool is_font_object(std::string_view text) {
  if (dict_name_is(text, "Type", "Font")) return true;
  // A dictionary without the Font type still counts as a font when its ToUnicode entry is a
  // reference.
  const std::optional<std::size_t> found = dict_get(text, "ToUnicode");
  return found && parse_ref(text, skip_blanks(text, *found)).has_value();
}

PdfFont read_font(std::string_view text, const ObjectTable& objects, const CMapTable& cmaps) {
  PdfFont font;
  if (const std::optional<std::size_t> found = dict_get(text, "ToUnicode")) {
    if (const auto ref = parse_ref(text, skip_blanks(text, *found))) {
      const auto cmap = cmaps.find(ref->first);
      // Copies the pointer, not the map. With no CMap under that number it stays null, and
      // decode_text falls back to its other tables.
      if (cmap != cmaps.end()) font.to_unicode = cmap->second;
    }
  }
  // A base encoding by name, in the font or in its encoding dictionary, is not read.
  const std::optional<std::string_view> encoding = inline_or_referenced(text, "Encoding", objects);
  if (encoding) {
    if (auto differences = read_differences(*encoding)) {
      font.differences = std::make_shared<const std::array<char32_t, 256>>(*differences);
    }
  }
  return font;
}

std::optional<char32_t> glyph_code_point(std::string_view name) {
  const std::u32string chars = text::decode_utf8(name);
  // Counts code points, not bytes, so a single accented letter in UTF-8 also stands for itself.
  if (chars.size() == 1) return chars.front();
  for (const GlyphName& glyph : kGlyphNames) {
    if (glyph.name == name) return glyph.code_point;
  }
  return std::nullopt;
}

std::string decode_text(const PdfFont& font, std::string_view bytes) {
  std::string out;
  if (font.to_unicode) {
    const ToUnicodeMap& map = *font.to_unicode;
    std::size_t position = 0;
    while (position < bytes.size()) {
      bool matched = false;
      // Longest code first: if both 01 and 01 02 are mapped, the bytes 01 02 are read as the
      // two-byte code.
      for (const std::size_t length : map.code_lengths) {
        if (length > bytes.size() - position) continue;
        const auto entry = map.entries.find(std::string(bytes.substr(position, length)));
        if (entry == map.entries.end()) continue;
        out += entry->second;
        position += length;
        matched = true;
        break;
      }
      if (matched) continue;
      // With no match, one byte is consumed and kept only if it is printable ASCII, then matching
      // starts again at the next byte. An unmapped 00 41 at the end of a string therefore gives A,
      // if 41 is not mapped by itself.
      const unsigned char byte = static_cast<unsigned char>(bytes[position++]);
      if (byte >= 32 && byte <= 126) out.push_back(static_cast<char>(byte));
    }
    return out;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return decode_utf16be(bytes.substr(2));
  }
  for (const char raw : bytes) {
    const unsigned char byte = static_cast<unsigned char>(raw);
    // Zero means Differences says nothing about this byte, so the built-in table decides. Control
    // bytes other than tab, line feed and carriage return are dropped there.
    if (font.differences && (*font.differences)[byte] != 0) {
      text::append_utf8(out, (*font.differences)[byte]);
    } else if (byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 32 && byte <= 126)) {
      out.push_back(raw);
    } else if (byte >= 0x80 && byte <= 0x9F) {
      if (const char32_t mapped = kCp1252High[byte - 0x80]; mapped != 0) text::append_utf8(out, mapped);
    } else if (byte >= 0xA0) {
      // From 0xA0 up the byte value is the code point itself: 0xE9 becomes U+00E9, written as two
      // UTF-8 bytes.
      text::append_utf8(out, byte);
    }
  }
  return out;
}

void collect_resources(std::string_view text, const ObjectTable& objects, const FontTable& fonts,
                       FontMap& font_map, XObjectMap& xobject_map) {
  // Without a Resources entry, `text` is taken to be the resources dictionary itself.
  std::string_view resources = text;
  if (const std::optional<std::size_t> found = dict_get(text, "Resources")) {
    const std::size_t position = skip_blanks(text, *found);
    if (const std::optional<std::size_t> end = dict_end(text, position)) {
      resources = text.substr(position, *end - position);
    } else if (const auto ref = parse_ref(text, position)) {
      const auto object = objects.find(ref->first);
      // A reference to an absent object yields an empty dictionary, so nothing is added and the
      // object's own text is not searched instead.
      resources = object != objects.end() ? std::string_view(object->second.text) : std::string_view("<<>>");
    }
  }
  if (const std::optional<std::string_view> font_dict = inline_or_referenced(resources, "Font", objects)) {
    for (auto& [name, number] : dict_name_refs(*font_dict)) {
      const auto font = fonts.find(number);
      // A font name whose object is not in the table is left out, so an entry already held under
      // that name survives.
      if (font != fonts.end()) font_map.insert_or_assign(std::move(name), font->second);
    }
  }
  if (const std::optional<std::string_view> xobject_dict =
          inline_or_referenced(resources, "XObject", objects)) {
    // Only the object number is kept, whatever it refers to. The interpreter checks that the
    // object exists and is a form when it is drawn.
    for (auto& [name, number] : dict_name_refs(*xobject_dict))
      xobject_map.insert_or_assign(std::move(name), number);
  }
}

}  // namespace tav::runner::pdf
