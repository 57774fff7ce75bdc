#include "runner/api/internal/secret_views.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/text/utf8.h"

extern "C" {
#include <libregexp.h>
#include <libunicode.h>
}

namespace tav::runner::api::internal {
namespace {

// The white space that a page lays out as a blank, the blank first.
constexpr char kLayoutSpaces[] = {' ', '\t', '\n', '\r', '\f'};

bool is_layout_space(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a view from another one: each byte written with the stretch of the other view's bytes
// that it stands for, mapped back to the text.
class ViewWriter {
 public:
  explicit ViewWriter(const TextView& from) : from_(from) { grow(from.bytes.size() + 16); }

  // Bytes standing for the other view's bytes [begin, end).
  void put(std::string_view bytes, std::size_t begin, std::size_t end) {
    const auto text_begin = static_cast<std::uint32_t>(from_.begin_of(begin));
    const auto text_end = static_cast<std::uint32_t>(from_.end_of(end - 1));
    for (const char c : bytes) write(c, text_begin, text_end);
  }
  void put_char(char32_t c, std::size_t begin, std::size_t end) {
    if (c < 0x80) {
      const char byte = static_cast<char>(c);
      put(std::string_view(&byte, 1), begin, end);
      return;
    }
    std::string encoded;
    text::append_utf8(encoded, c);
    put(encoded, begin, end);
  }

  // One byte standing for the other view's byte at `at`.
  void put_byte(char c, std::size_t at) {
    if (from_.identity()) {
      write(c, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + 1));
    } else {
      write(c, from_.begins[at], from_.ends[at]);
    }
  }

  // The other view's bytes [begin, end), each standing for itself: most of a decoded view.
  void copy(std::size_t begin, std::size_t end) {
    const std::size_t count = end - begin;
    if (size_ + count > out_.bytes.size()) grow(std::max(2 * size_, size_ + count));
    std::memcpy(out_.bytes.data() + size_, from_.bytes.data() + begin, count);
    if (from_.identity()) {
      for (std::size_t index = 0; index < count; ++index) {
        out_.begins[size_ + index] = static_cast<std::uint32_t>(begin + index);
        out_.ends[size_ + index] = static_cast<std::uint32_t>(begin + index + 1);
      }
    } else {
      std::memcpy(out_.begins.data() + size_, from_.begins.data() + begin, count * sizeof(std::uint32_t));
      std::memcpy(out_.ends.data() + size_, from_.ends.data() + begin, count * sizeof(std::uint32_t));
    }
    size_ += count;
  }

  TextView take() {
    out_.bytes.resize(size_);
    out_.begins.resize(size_);
    out_.ends.resize(size_);
    return std::move(out_);
  }

 private:
  // Written in place into room made ahead: a view of a text of many MB is written byte by byte.
  void write(char c, std::uint32_t begin, std::uint32_t end) {
    if (size_ == out_.bytes.size()) grow(2 * size_);
    out_.bytes[size_] = c;
    out_.begins[size_] = begin;
    out_.ends[size_] = end;
    ++size_;
  }
  void grow(std::size_t room) {
    out_.bytes.resize(room);
    out_.begins.resize(room);
    out_.ends.resize(room);
  }

  const TextView& from_;
  TextView out_;
  std::size_t size_ = 0;
};

// Whether `bytes` hold a "%" and two hex digits that the decoder reads as one byte: a text without
// one is no view of its own, and it is not written out to find so.
bool has_percent_escape(std::string_view bytes) {
  for (std::size_t at = bytes.find('%'); at != std::string_view::npos; at = bytes.find('%', at + 1)) {
    if (at + 2 < bytes.size() && hex_digit(bytes[at + 1]) >= 0 && hex_digit(bytes[at + 2]) >= 0) return true;
  }
  return false;
}

// The next place from `at` on that holds one of `chars` (or the end), each char sought again only
// once passed: a decoder copies the stretches between them whole.
class NextOf {
 public:
  NextOf(std::string_view bytes, std::string_view chars) : bytes_(bytes), chars_(chars) {
    for (std::size_t index = 0; index < chars_.size(); ++index) found_[index] = find(chars_[index], 0);
  }
  std::size_t operator()(std::size_t at) {
    std::size_t next = bytes_.size();
    for (std::size_t index = 0; index < chars_.size(); ++index) {
      if (found_[index] < at) found_[index] = find(chars_[index], at);
      next = std::min(next, found_[index]);
    }
    return next;
  }

 private:
  std::size_t find(char c, std::size_t at) const { return std::min(bytes_.find(c, at), bytes_.size()); }

  std::string_view bytes_;
  std::string_view chars_;
  std::array<std::size_t, 2> found_{};
};

// Copies the bytes from `at` to the next one that `next` seeks, which stand for themselves, and
// returns the last of them: where a decoder's loop goes on from.
std::size_t copy_plain(ViewWriter& out, NextOf& next, std::size_t at, std::size_t& work) {
  const std::size_t run_end = next(at);
  out.copy(at, run_end);
  work += run_end - at - 1;
  return run_end - 1;
}

// `plus_from`: where a "+" begins to read as a blank (none for npos), when the view is a window of
// a longer one whose query the caller knows; else it is found in the view itself.
std::optional<TextView> percent_decoded(const TextView& view, bool plus_as_space, std::size_t& work,
                                        std::optional<std::size_t> plus_from = std::nullopt) {
  const std::string_view bytes = view.bytes;
  work += bytes.size();
  std::size_t blanks_from = std::string_view::npos;
  if (plus_as_space && plus_from) {
    blanks_from = *plus_from;
  } else if (plus_as_space) {
    const std::size_t query = std::min(bytes.find('?'), bytes.find('='));
    if (query == std::string_view::npos || bytes.find('+', query) == std::string_view::npos)
      return std::nullopt;
    blanks_from = query + 1;
  } else if (!has_percent_escape(bytes)) {
    return std::nullopt;
  }
  ViewWriter out(view);
  NextOf next_special(bytes, plus_as_space ? "%+" : "%");
  bool changed = false;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    ++work;
    const char c = bytes[at];
    if (c != '%' && c != '+') {
      at = copy_plain(out, next_special, at, work);
      continue;
    }
    if (c == '%' && at + 2 < bytes.size()) {
      const int high = hex_digit(bytes[at + 1]);
      const int low = high >= 0 ? hex_digit(bytes[at + 2]) : -1;
      if (low >= 0) {
        const char decoded = static_cast<char>(high * 16 + low);
        out.put(std::string_view(&decoded, 1), at, at + 3);
        at += 2;
        changed = true;
        continue;
      }
    }
    if (c == '+' && plus_as_space && at >= blanks_from) {
      out.put(" ", at, at + 1);
      changed = true;
      continue;
    }
    out.put_byte(c, at);
  }
  if (!changed) return std::nullopt;
  return out.take();
}

// The code unit of a "\uXXXX" at `at`, or -1.
int unicode_escape(std::string_view bytes, std::size_t at) {
  if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
    const int value = hex_digit(bytes[digit]);
    if (value < 0) return -1;
    unit = unit * 16 + value;
  }
  return unit;
}

// Whether `bytes` hold an escape that the JSON decoder reads as a character. One inside an escape
// read before it is inside a character read, so each "\\" may be judged on its own.
bool has_json_escape(std::string_view bytes) {
  for (std::size_t at = bytes.find('\\'); at != std::string_view::npos && at + 1 < bytes.size();
       at = bytes.find('\\', at + 1)) {
    switch (bytes[at + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      default:
        break;
    }
    const int unit = unicode_escape(bytes, at);
    if (unit < 0) continue;
    if (unit < 0xD800 || unit >= 0xE000) return true;
    if (unit < 0xDC00) {
      const int low = unicode_escape(bytes, at + 6);
      if (low >= 0xDC00 && low < 0xE000) return true;
    }
  }
  return false;
}

std::optional<TextView> json_unescaped(const TextView& view, std::size_t& work) {
  const std::string_view bytes = view.bytes;
  work += bytes.size();
  if (!has_json_escape(bytes)) return std::nullopt;
  ViewWriter out(view);
  NextOf next_backslash(bytes, "\\");
  bool changed = false;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    ++work;
    const char c = bytes[at];
    if (c != '\\') {
      at = copy_plain(out, next_backslash, at, work);
      continue;
    }
    if (at + 1 >= bytes.size()) {
      out.put_byte(c, at);
      continue;
    }
    const char next = bytes[at + 1];
    const char* simple = nullptr;
    switch (next) {
      case '"':
        simple = "\"";
        break;
      case '\\':
        simple = "\\";
        break;
      case '/':
        simple = "/";
        break;
      case 'b':
        simple = "\b";
        break;
      case 'f':
        simple = "\f";
        break;
      case 'n':
        simple = "\n";
        break;
      case 'r':
        simple = "\r";
        break;
      case 't':
        simple = "\t";
        break;
      default:
        break;
    }
    if (simple != nullptr) {
      out.put(std::string_view(simple, 1), at, at + 2);
      ++at;
      changed = true;
      continue;
    }
    const int unit = unicode_escape(bytes, at);
    if (unit < 0) {
      out.put_byte(c, at);
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
      const int low = unicode_escape(bytes, at + 6);
      if (low >= 0xDC00 && low < 0xE000) {
        const char32_t joined =
            0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        out.put_char(joined, at, at + 12);
        at += 11;
        changed = true;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) {
      // Half of a pair: it stands for no character.
      out.put(bytes.substr(at, 6), at, at + 6);
      at += 5;
      continue;
    }
    out.put_char(static_cast<char32_t>(unit), at, at + 6);
    at += 5;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out.take();
}

struct NamedReference {
  std::string_view name;
  char32_t c;
};

// The named references that pages and their writers use for the characters of a secret: the
// markup's own, and those of Latin-1 (from U+00A0 in order).
constexpr NamedReference kMarkupReferences[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                                                {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
constexpr std::string_view kLatin1Names[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
constexpr std::size_t kLongestReferenceName = 6;

bool equal_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                   [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

std::optional<char32_t> named_reference(std::string_view name) {
  for (std::size_t index = 0; index < std::size(kLatin1Names); ++index) {
    if (kLatin1Names[index] == name) return static_cast<char32_t>(0xA0 + index);
  }
  for (const NamedReference& reference : kMarkupReferences) {
    if (equal_ignoring_case(reference.name, name)) return reference.c;
  }
  return std::nullopt;
}

// The character of the reference at `at` ("&" there) and its length.
std::optional<std::pair<char32_t, std::size_t>> html_reference(std::string_view bytes, std::size_t at) {
  std::size_t end = at + 1;
  if (end < bytes.size() && bytes[end] == '#') {
    ++end;
    const bool hex = end < bytes.size() && (bytes[end] == 'x' || bytes[end] == 'X');
    if (hex) ++end;
    const std::size_t digits = end;
    std::uint32_t value = 0;
    for (; end < bytes.size() && end - digits < 8; ++end) {
      const int digit =
          hex ? hex_digit(bytes[end]) : (bytes[end] >= '0' && bytes[end] <= '9' ? bytes[end] - '0' : -1);
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (end == digits || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
      return std::nullopt;
    if (end < bytes.size() && bytes[end] == ';') ++end;
    return std::pair{static_cast<char32_t>(value), end - at};
  }
  while (end < bytes.size() && end - at - 1 < kLongestReferenceName &&
         (((bytes[end] | 0x20) >= 'a' && (bytes[end] | 0x20) <= 'z') ||
          (bytes[end] >= '0' && bytes[end] <= '9')))
    ++end;
  if (end >= bytes.size() || bytes[end] != ';') return std::nullopt;
  const auto c = named_reference(bytes.substr(at + 1, end - at - 1));
  if (!c) return std::nullopt;
  return std::pair{*c, end + 1 - at};
}

std::optional<TextView> html_unescaped(const TextView& view, std::size_t& work) {
  const std::string_view bytes = view.bytes;
  work += bytes.size();
  bool any_reference = false;
  for (std::size_t at = bytes.find('&'); at != std::string_view::npos && !any_reference;
       at = bytes.find('&', at + 1))
    any_reference = html_reference(bytes, at).has_value();
  if (!any_reference) return std::nullopt;
  ViewWriter out(view);
  NextOf next_ampersand(bytes, "&");
  bool changed = false;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    ++work;
    const char c = bytes[at];
    if (c != '&') {
      at = copy_plain(out, next_ampersand, at, work);
      continue;
    }
    const auto reference = html_reference(bytes, at);
    if (!reference) {
      out.put_byte(c, at);
      continue;
    }
    work += reference->second;
    out.put_char(reference->first, at, at + reference->second);
    at += reference->second - 1;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out.take();
}

// Character classes read from the engine's Unicode tables once.
class CharClass {
 public:
  explicit CharClass(const char* category) {
    cr_init(&range_, nullptr, [](void*, void* pointer, std::size_t size) -> void* {
      if (size == 0) {
        std::free(pointer);
        return nullptr;
      }
      return std::realloc(pointer, size);
    });
    unicode_general_category(&range_, category);
  }
  CharClass(const CharClass&) = delete;
  CharClass& operator=(const CharClass&) = delete;
  ~CharClass() { cr_free(&range_); }

  bool has(char32_t c) const {
    const std::uint32_t* points = range_.points;
    const std::uint32_t* end = points + range_.len;
    // The points are the starts and ends of its intervals in order: inside one after an odd count.
    const auto after = std::upper_bound(points, end, static_cast<std::uint32_t>(c));
    return ((after - points) & 1) == 1;
  }

 private:
  CharRange range_{};
};

const CharClass& marks() {
  static const CharClass kMarks("M");
  return kMarks;
}
const CharClass& format_characters() {
  static const CharClass kFormat("Cf");
  return kFormat;
}

void* normalize_realloc(void*, void* pointer, std::size_t size) {
  if (size == 0) {
    std::free(pointer);
    return nullptr;
  }
  return std::realloc(pointer, size);
}

// `c` decomposed canonically, its marks left out, appended to `out`.
void append_decomposed(char32_t c, std::u32string& out) {
  if (c < 0xC0) {
    out += c;
    return;
  }
  std::uint32_t* decomposed = nullptr;
  const std::uint32_t source = c;
  const int count =
      unicode_normalize(&decomposed, &source, 1, UNICODE_NFD, nullptr, normalize_realloc, nullptr);
  if (count < 0) {
    out += c;
    return;
  }
  for (int index = 0; index < count; ++index) {
    const char32_t part = decomposed[index];
    if (!marks().has(part)) out += part;
  }
  std::free(decomposed);
}

constexpr bool is_file_name_refused(char32_t c) {
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
         c == '|';
}

// The loose key of each ASCII character: nothing (0) for white space.
constexpr std::array<char, 128> kAsciiLooseKey = [] {
  std::array<char, 128> keys{};
  for (int c = 0; c < 128; ++c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c >= 'A' && c <= 'Z') {
      keys[static_cast<std::size_t>(c)] = static_cast<char>(c - 'A' + 'a');
    } else if (is_file_name_refused(static_cast<char32_t>(c))) {
      keys[static_cast<std::size_t>(c)] = '_';
    } else {
      keys[static_cast<std::size_t>(c)] = static_cast<char>(c);
    }
  }
  return keys;
}();

// One step of the loose reading of each byte from each state (whether the last key written was a
// "_"): the key's byte, 1 << 8 when it is written, the state after it << 16, and kNotAscii for a
// byte that begins a wider character.
constexpr std::uint32_t kNotAscii = std::uint32_t{1} << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 2> kAsciiLooseStep = [] {
  std::array<std::array<std::uint32_t, 256>, 2> steps{};
  for (std::size_t state = 0; state < 2; ++state) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      if (byte >= 0x80) {
        steps[state][byte] = kNotAscii;
        continue;
      }
      const char folded = kAsciiLooseKey[byte];
      const bool underscore = folded == '_';
      const bool kept = folded != 0 && !(underscore && state == 1);
      const std::uint32_t after = kept ? (underscore ? 1 : 0) : static_cast<std::uint32_t>(state);
      steps[state][byte] = static_cast<unsigned char>(folded) | (kept ? 1U << 8 : 0U) | after << 16;
    }
  }
  return steps;
}();

// The loose key of a character beyond ASCII, as code points.
std::u32string wide_loose_key(char32_t c) {
  std::u32string key;
  if (is_unicode_space(c) || format_characters().has(c) || marks().has(c)) return key;
  std::u32string decomposed;
  append_decomposed(c, decomposed);
  // Full case folding as the lower case of the upper case: "ß" as "ss", a final sigma as a sigma,
  // a dotless i as "i".
  std::u32string folded;
  for (const char32_t part : decomposed) {
    std::array<std::uint32_t, LRE_CC_RES_LEN_MAX> upper{};
    const int uppers = lre_case_conv(upper.data(), part, 0);
    for (int index = 0; index < uppers; ++index) {
      std::array<std::uint32_t, LRE_CC_RES_LEN_MAX> lower{};
      const int lowers = lre_case_conv(lower.data(), upper[static_cast<std::size_t>(index)], 1);
      for (int each = 0; each < lowers; ++each)
        folded += static_cast<char32_t>(lower[static_cast<std::size_t>(each)]);
    }
  }
  for (const char32_t part : folded) {
    std::u32string again;
    append_decomposed(part, again);
    for (char32_t each : again) {
      if (each == 0x131) each = 'i';
      if (is_file_name_refused(each)) each = '_';
      key += each;
    }
  }
  return key;
}

// The loose keys of the characters below U+10000, worked out once each when first asked for: up to
// two code points of 21 bits packed with a count and a mark that the entry is known.
constexpr std::uint64_t kKnownKey = std::uint64_t{1} << 63;
std::array<std::atomic<std::uint64_t>, 0x10000>& loose_key_table() {
  static std::array<std::atomic<std::uint64_t>, 0x10000> table{};
  return table;
}

void append_code_points(const std::u32string& points, std::string& out) {
  for (const char32_t c : points) text::append_utf8(out, c);
}

// One step of the loose reading of `bytes` at `position`: appends the key of the character there to
// `out` (nothing where a run of "_" goes on) and returns how many bytes it took.
std::size_t loose_step(std::string_view bytes, std::size_t position, bool& last_underscore,
                       std::string& out) {
  const auto byte = static_cast<unsigned char>(bytes[position]);
  if (byte < 0x80) {
    const char folded = kAsciiLooseKey[byte];
    if (folded != 0 && !(folded == '_' && last_underscore)) {
      out += folded;
      last_underscore = folded == '_';
    }
    return 1;
  }
  const text::DecodedChar decoded = text::decode_char(bytes, position);
  if (!decoded.valid) {
    out += static_cast<char>(byte);
    last_underscore = false;
    return 1;
  }
  std::string key;
  append_loose_key(decoded.value, key);
  if (!key.empty() && !(key == "_" && last_underscore)) {
    out += key;
    last_underscore = key.back() == '_';
  }
  return decoded.length;
}

// One step of the collapsed reading of `bytes` at `position`: appends the byte there, or one blank
// for the run of white space there, and returns how many bytes it took.
std::size_t collapse_step(std::string_view bytes, std::size_t position, std::string& out) {
  if (!is_layout_space(static_cast<unsigned char>(bytes[position]))) {
    out += bytes[position];
    return 1;
  }
  std::size_t end = position;
  while (end < bytes.size() && is_layout_space(static_cast<unsigned char>(bytes[end]))) ++end;
  out += ' ';
  return end - position;
}

// One step of a loose or a collapsed reading.
std::size_t read_step(bool loose, std::string_view bytes, std::size_t position, bool& state,
                      std::string& out) {
  return loose ? loose_step(bytes, position, state, out) : collapse_step(bytes, position, out);
}

// The white space that a page lays out as a blank, as a set of bytes.
constexpr std::array<bool, 256> kLayoutSpaceBytes = [] {
  std::array<bool, 256> spaces{};
  for (const char space : kLayoutSpaces) spaces[static_cast<unsigned char>(space)] = true;
  return spaces;
}();

// The next byte of `bytes` from `at` on that `stops` holds, or the end.
std::size_t next_stop(std::string_view bytes, std::size_t at, const std::array<bool, 256>& stops) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  while (at + 4 <= size &&
         !(stops[data[at]] || stops[data[at + 1]] || stops[data[at + 2]] || stops[data[at + 3]]))
    at += 4;
  while (at < size && !stops[data[at]]) ++at;
  return at;
}

// `view` read loosely with its map replayed: its ASCII bytes, nearly every byte of most texts, are
// read in place. With `sparse`, only the stretches from each character that may begin a match on
// are read (see `LooseReach`).
TextView replayed_loose_view(const TextView& view, const LooseReach* sparse, std::size_t& work) {
  const std::string_view bytes = view.bytes;
  TextView out{.bytes = {},
               .begins = {},
               .ends = {},
               .map = TextView::MapKind::Replayed,
               .parent = &view,
               .loose = true,
               .replays = {}};
  // A whole reading has room for one byte of each byte of the view from the start; a sparse one,
  // which may keep little of a text of many MB, writes into that room only as far as it needs.
  if (sparse != nullptr) out.bytes.reserve(bytes.size());
  out.bytes.resize(sparse == nullptr ? bytes.size() : std::min<std::size_t>(bytes.size(), 4096));
  std::size_t size = 0;
  // The byte of the view before which the next mark stands.
  std::size_t next_mark = 0;
  bool state = false;
  std::string wide;
  work += bytes.size();
  char* written = out.bytes.data();
  const auto room_for = [&](std::size_t bytes_written) {
    if (bytes_written <= out.bytes.size()) return;
    out.bytes.resize(std::max(bytes_written, 2 * out.bytes.size()));
    written = out.bytes.data();
  };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // In a sparse reading: whether a stretch is being read, the size that it reads up to, and the
  // first byte not yet looked at for a character that may begin a match.
  bool reading = sparse == nullptr;
  std::size_t reads_to = 0;
  std::size_t looked_from = 0;
  static constexpr std::array<bool, 256> kNoStops{};
  const std::array<bool, 256>& stops = sparse != nullptr ? sparse->stops : kNoStops;
  for (std::size_t position = 0; position < bytes.size();) {
    if (sparse != nullptr && (!reading || size >= reads_to)) {
      if (reading) {
        // The stretch goes on while it holds a character that may begin a match since last looked.
        bool begins_more = false;
        for (std::size_t back = position; back > looked_from && !begins_more; --back) {
          ++work;
          begins_more = stops[data[back - 1]];
        }
        looked_from = position;
        if (begins_more) {
          reads_to = size + sparse->reach;
          continue;
        }
        reading = false;
      }
      const std::size_t from = position;
      position = next_stop(bytes, position, stops);
      if (position == bytes.size()) break;
      // The bytes passed are ASCII that begin no match: the state at `position` is the last key's.
      std::size_t back = position;
      while (back > from && kAsciiLooseKey[data[back - 1]] == 0) --back;
      work += position - back;
      if (back > from) {
        state = kAsciiLooseKey[data[back - 1]] == '_';
        // What was passed is one byte that no pattern holds, so no match runs across it.
        if (size > 0) {
          room_for(size + 1);
          written[size++] = sparse->separator;
        }
        out.replays.push_back(TextView::Replay{.position = static_cast<std::uint32_t>(position),
                                               .out = static_cast<std::uint32_t>(size),
                                               .state = state});
        next_mark = size + TextView::kReplayBytes;
      }
      reading = true;
      reads_to = size + sparse->reach;
      looked_from = position + 1;
    }
    const auto byte = static_cast<unsigned char>(bytes[position]);
    if (size == next_mark) {
      out.replays.push_back(TextView::Replay{.position = static_cast<std::uint32_t>(position),
                                             .out = static_cast<std::uint32_t>(size),
                                             .state = state});
      next_mark += TextView::kReplayBytes;
    }
    if (byte < 0x80) {
      // The ASCII bytes that may reach the next mark, without a branch on what each is: a byte that
      // adds no key is written over by the next.
      const std::size_t end = std::min(bytes.size(), position + (next_mark - size));
      room_for(size + (end - position));
      std::uint32_t at_underscore = state ? 1 : 0;
      for (; position < end; ++position) {
        const std::uint32_t step = kAsciiLooseStep[at_underscore][data[position]];
        if ((step & kNotAscii) != 0) break;
        written[size] = static_cast<char>(step & 0xFF);
        size += (step >> 8) & 1;
        at_underscore = step >> 16;
      }
      state = at_underscore != 0;
      continue;
    }
    const bool before_state = state;
    wide.clear();
    const std::size_t length = loose_step(bytes, position, state, wide);
    // Room for the key, and in a whole reading for one byte of each byte after it.
    room_for(size + wide.size() + (sparse == nullptr ? bytes.size() - position - length : 0));
    for (; next_mark < size + wide.size(); next_mark += TextView::kReplayBytes)
      out.replays.push_back(TextView::Replay{.position = static_cast<std::uint32_t>(position),
                                             .out = static_cast<std::uint32_t>(size),
                                             .state = before_state});
    out.bytes.replace(size, wide.size(), wide);
    size += wide.size();
    position += length;
  }
  out.bytes.resize(size);
  return out;
}

// `view` read loosely or collapsed, its map kept or replayed.
TextView read_view(const TextView& view, bool loose, ViewMap map, std::size_t& work) {
  const std::string_view bytes = view.bytes;
  bool state = false;
  if (map == ViewMap::Replayed && loose) return replayed_loose_view(view, nullptr, work);
  if (map == ViewMap::Replayed) {
    TextView out{.bytes = {},
                 .begins = {},
                 .ends = {},
                 .map = TextView::MapKind::Replayed,
                 .parent = &view,
                 .loose = loose,
                 .replays = {}};
    // Collapsed: each step writes one byte, a byte of the view or a blank for a run of white
    // space, so a mark stands before every step that begins at a multiple of the marks' spacing.
    out.bytes.resize(bytes.size());
    char* written = out.bytes.data();
    std::size_t size = 0;
    work += bytes.size();
    const auto mark = [&](std::size_t position, std::size_t at) {
      out.replays.push_back(TextView::Replay{.position = static_cast<std::uint32_t>(position),
                                             .out = static_cast<std::uint32_t>(at),
                                             .state = false});
    };
    for (std::size_t position = 0; position < bytes.size();) {
      // The bytes up to the next white space stand for themselves: copied whole, with the marks that
      // fall among them.
      const std::size_t run_end = next_stop(bytes, position, kLayoutSpaceBytes);
      const std::size_t count = run_end - position;
      for (std::size_t at =
               (size + TextView::kReplayBytes - 1) / TextView::kReplayBytes * TextView::kReplayBytes;
           at < size + count; at += TextView::kReplayBytes)
        mark(position + (at - size), at);
      std::memcpy(written + size, bytes.data() + position, count);
      size += count;
      position = run_end;
      if (position == bytes.size()) break;
      if (size % TextView::kReplayBytes == 0) mark(position, size);
      written[size++] = ' ';
      while (position < bytes.size() && is_layout_space(static_cast<unsigned char>(bytes[position])))
        ++position;
    }
    out.bytes.resize(size);
    return out;
  }
  ViewWriter out(view);
  std::string read;
  for (std::size_t position = 0; position < bytes.size();) {
    read.clear();
    const std::size_t length = read_step(loose, bytes, position, state, read);
    work += length;
    if (read.size() == 1 && length == 1) {
      out.put_byte(read[0], position);
    } else if (!read.empty()) {
      out.put(read, position, position + length);
    }
    position += length;
  }
  return out.take();
}

// The stretch of `view`'s parent that the byte `at` of a replayed view came from.
std::pair<std::size_t, std::size_t> replayed_stretch(const TextView& view, std::size_t at) {
  // The last mark at or before `at`: marks stand in order of the view's bytes.
  const auto after =
      std::upper_bound(view.replays.begin(), view.replays.end(), at,
                       [](std::size_t out, const TextView::Replay& each) { return out < each.out; });
  const TextView::Replay& replay = *(after - 1);
  const std::string_view bytes = view.parent->bytes;
  std::size_t position = replay.position;
  std::size_t out = replay.out;
  bool state = replay.state;
  std::string read;
  while (true) {
    read.clear();
    const std::size_t length = read_step(view.loose, bytes, position, state, read);
    if (out + read.size() > at) return {position, position + length};
    out += read.size();
    position += length;
  }
}

}  // namespace

std::size_t TextView::replayed_begin(std::size_t at) const {
  return parent->begin_of(replayed_stretch(*this, at).first);
}

std::size_t TextView::replayed_end(std::size_t at) const {
  return parent->end_of(replayed_stretch(*this, at).second - 1);
}

bool is_unicode_space(char32_t c) {
  return lre_is_space(static_cast<int>(c)) != 0 || c == 0x85 || c == 0x180E;
}

void append_loose_key(char32_t c, std::string& out) {
  if (c < 0x80) {
    if (is_layout_space(static_cast<unsigned char>(c)) || c == '\v') return;
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (is_file_name_refused(c)) {
      out += '_';
    } else {
      out += static_cast<char>(c);
    }
    return;
  }
  if (c >= 0x10000) {
    append_code_points(wide_loose_key(c), out);
    return;
  }
  std::atomic<std::uint64_t>& entry = loose_key_table()[c];
  std::uint64_t packed = entry.load(std::memory_order_relaxed);
  if ((packed & kKnownKey) == 0) {
    const std::u32string key = wide_loose_key(c);
    if (key.size() > 2) {
      append_code_points(key, out);
      return;
    }
    packed = kKnownKey | (static_cast<std::uint64_t>(key.size()) << 42);
    for (std::size_t index = 0; index < key.size(); ++index)
      packed |= static_cast<std::uint64_t>(key[index]) << (21 * index);
    entry.store(packed, std::memory_order_relaxed);
  }
  const auto count = static_cast<std::size_t>((packed >> 42) & 3);
  for (std::size_t index = 0; index < count; ++index)
    text::append_utf8(out, static_cast<char32_t>((packed >> (21 * index)) & 0x1FFFFF));
}

LooseKey loose_key(std::string_view text) {
  LooseKey key;
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    if (!decoded.valid) {
      key.key += text[position];
      ++key.shown_chars;
      ++position;
      continue;
    }
    if (!is_unicode_space(decoded.value)) ++key.shown_chars;
    const bool after_underscore = !key.key.empty() && key.key.back() == '_';
    append_loose_key(decoded.value, key.key);
    // A run of characters that a file name cannot hold is one "_" (a browser writes each as one,
    // and a JSON escape's backslash adds one).
    if (after_underscore && key.key.size() >= 2 && key.key.back() == '_' &&
        key.key[key.key.size() - 2] == '_')
      key.key.pop_back();
    position += decoded.length;
  }
  return key;
}

std::string collapsed_spaces(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool in_run = false;
  for (const char c : text) {
    const bool space = is_layout_space(static_cast<unsigned char>(c));
    if (!space) {
      collapsed += c;
    } else if (!in_run) {
      collapsed += ' ';
    }
    in_run = space;
  }
  return collapsed;
}

std::array<bool, 256> loose_stops(const std::array<bool, 256>& begins) {
  std::array<bool, 256> stops{};
  for (std::size_t each = 0; each < 256; ++each) {
    const char key = each < 0x80 ? kAsciiLooseKey[each] : 0;
    stops[each] = each >= 0x80 || (key != 0 && begins[static_cast<unsigned char>(key)]);
  }
  return stops;
}

bool holds_loose_stop(std::string_view bytes, const LooseReach& sparse) {
  return next_stop(bytes, 0, sparse.stops) < bytes.size();
}

std::optional<TextView> decoded_view(const TextView& view, Decoder decoder, std::size_t& work) {
  if (view.bytes.size() >= kMaxViewTextBytes) return std::nullopt;
  switch (decoder) {
    case Decoder::Percent:
      return percent_decoded(view, false, work);
    case Decoder::Query:
      return percent_decoded(view, true, work);
    case Decoder::Json:
      return json_unescaped(view, work);
    case Decoder::Html:
      return html_unescaped(view, work);
  }
  return std::nullopt;
}

std::optional<TextView> decoded_window(const TextView& window, Decoder decoder, std::size_t plus_from,
                                       std::size_t& work) {
  if (decoder == Decoder::Query) return percent_decoded(window, true, work, plus_from);
  return decoded_view(window, decoder, work);
}

bool has_space_runs(std::string_view bytes, std::size_t& work) {
  work += bytes.size();
  if (bytes.size() < 256) {
    // Most texts masked are short: one pass, where a long one is searched for each space apart.
    bool after_space = false;
    for (const char c : bytes) {
      const bool space = is_layout_space(static_cast<unsigned char>(c));
      if (space && after_space) return true;
      after_space = space;
    }
    return false;
  }
  if (bytes.find("  ") != std::string_view::npos) return true;
  // Each white space that is not a blank, with what stands beside it.
  for (const char space : std::string_view(kLayoutSpaces + 1, std::size(kLayoutSpaces) - 1)) {
    for (std::size_t at = bytes.find(space); at != std::string_view::npos; at = bytes.find(space, at + 1)) {
      if ((at > 0 && is_layout_space(static_cast<unsigned char>(bytes[at - 1]))) ||
          (at + 1 < bytes.size() && is_layout_space(static_cast<unsigned char>(bytes[at + 1]))))
        return true;
    }
  }
  return false;
}

std::optional<TextView> collapsed_view(const TextView& view, std::size_t& work, ViewMap map) {
  const std::string_view bytes = view.bytes;
  work += bytes.size();
  // Only a white space that is not a blank makes a view of its own; without a run of two or more,
  // each byte stands where it stood.
  const bool other_spaces = std::any_of(std::begin(kLayoutSpaces) + 1, std::end(kLayoutSpaces),
                                        [&](char c) { return bytes.find(c) != std::string_view::npos; });
  const bool runs = has_space_runs(bytes, work);
  if ((!other_spaces && !runs) || bytes.size() >= kMaxViewTextBytes) return std::nullopt;
  if (!runs) {
    TextView blanks = view;
    for (char& c : blanks.bytes) {
      if (is_layout_space(static_cast<unsigned char>(c))) c = ' ';
    }
    return blanks;
  }
  return read_view(view, false, map, work);
}

TextView loose_view(const TextView& view, std::size_t& work, ViewMap map, const LooseReach* sparse) {
  if (sparse != nullptr && map == ViewMap::Replayed) return replayed_loose_view(view, sparse, work);
  return read_view(view, true, map, work);
}

}  // namespace tav::runner::api::internal
