#include "runner/api/evidence_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/encoding.h"
#include "base/json/value.h"
#include "base/text/utf8.h"

namespace tav::runner::api {
namespace {

constexpr std::size_t kClipKeepBytes = kClipBytes - 3;
constexpr std::string_view kEllipsis = "\u2026";

// Secrets shorter than this are masked as they are and form-urlencoded only: the encoded forms of a
// value of one to three bytes are a few characters that occur in unrelated text by chance.
constexpr std::size_t kMinEncodedSecretBytes = 4;

bool is_ascii_alphanumeric(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// A set of bytes, looked up in one step: a secret's forms of 1 MiB test each of their bytes against
// such sets some hundreds of times.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (const char c : bytes) has_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool has(unsigned char byte) const { return has_[byte]; }

 private:
  std::array<bool, 256> has_{};
};

constexpr ByteSet kUriComponentKept("-_.!~*'()");
constexpr ByteSet kQueryEscaped("\"#<>'");
constexpr ByteSet kPathEscaped("\"#<>?`{}");
constexpr ByteSet kDisplayDecoded("-_~ \"<>");
constexpr ByteSet kFileNameReplaced("\"*/:<>?\\|");

enum class Space { Plus, Percent20 };

// `value` with every byte for which `escaped` holds written as "%XX" (upper-case hex), and a space,
// when it is escaped, as "+" or "%20".
template <typename Escaped>
std::string percent_encoded(std::string_view value, Escaped escaped, Space space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  // At most three bytes for each: untouched capacity costs nothing, growing copies the text again.
  encoded.reserve(value.size() * 3);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (!escaped(byte)) {
      encoded += c;
    } else if (byte == ' ' && space == Space::Plus) {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

// The application/x-www-form-urlencoded bytes of `value` (as URLSearchParams writes them): letters,
// digits and "*-._" stay, a space becomes "+" (or "%20"), every other byte "%XX".
std::string form_urlencoded(std::string_view value, Space space) {
  return percent_encoded(
      value,
      [](unsigned char byte) {
        return !is_ascii_alphanumeric(byte) && byte != '*' && byte != '-' && byte != '.' && byte != '_';
      },
      space);
}

// As encodeURIComponent writes `value`: letters, digits and "-_.!~*'()" stay.
std::string uri_component(std::string_view value) {
  return percent_encoded(
      value, [](unsigned char byte) { return !is_ascii_alphanumeric(byte) && !kUriComponentKept.has(byte); },
      Space::Percent20);
}

// As a browser writes `value` typed into the query of an http(s) URL: controls, the space, `"#<>'`
// and every byte from 0x7F are escaped; "&", "+", "/", "=" and "%" stay.
std::string url_query_encoded(std::string_view value) {
  return percent_encoded(
      value, [](unsigned char byte) { return byte <= ' ' || byte >= 0x7F || kQueryEscaped.has(byte); },
      Space::Percent20);
}

// As a browser writes `value` typed into the path of a URL: the query's set without "'", with
// "?`{}".
std::string url_path_encoded(std::string_view value) {
  return percent_encoded(
      value, [](unsigned char byte) { return byte <= ' ' || byte >= 0x7F || kPathEscaped.has(byte); },
      Space::Percent20);
}

// As a browser shows a URL that carries `encoded` (a page's title while it has none of its own):
// the escapes of letters, digits, "-_~", the space, `"<>` and of every byte from 0x80 are decoded;
// the others, which could change what the URL means, stay.
std::string url_display_form(std::string_view encoded) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string shown;
  shown.reserve(encoded.size());
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    const int high = at + 2 < encoded.size() && encoded[at] == '%' ? hex(encoded[at + 1]) : -1;
    const int low = high >= 0 ? hex(encoded[at + 2]) : -1;
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    if (low >= 0 && (byte >= 0x80 || is_ascii_alphanumeric(byte) || kDisplayDecoded.has(byte))) {
      shown += static_cast<char>(byte);
      at += 2;
    } else {
      shown += encoded[at];
    }
  }
  return shown;
}

// The inside of the JSON string literal of `text`, as JSON.stringify writes it: `"` and `\`
// escaped, "\b\f\n\r\t", other control characters as "\u00xx"; everything else as it is.
void append_json_escaped(std::string& escaped, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      default:
        if (byte < 0x20) {
          escaped += "\\u00";
          escaped += kHex[byte >> 4];
          escaped += kHex[byte & 0xF];
        } else {
          escaped += c;
        }
    }
  }
}

std::string json_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 8);
  append_json_escaped(escaped, text);
  return escaped;
}

enum class HexCase { Lower, Upper };

// Which characters a JSON writer spells as "\uXXXX" beyond the control characters that every writer
// escapes: the non-ASCII ones (an ASCII-only writer), the ones an HTML page must not see raw
// ("<>&'=" and U+2028/U+2029, as writers that guard scripts in pages do), both, or every character.
enum class UnicodeEscapes { NonAscii, HtmlSensitive, HtmlSensitiveAndNonAscii, Every };

bool escapes_as_unicode(char32_t c, UnicodeEscapes escapes) {
  const bool html = c == '<' || c == '>' || c == '&' || c == '\'' || c == '=' || c == 0x2028 || c == 0x2029;
  switch (escapes) {
    case UnicodeEscapes::NonAscii:
      return c >= 0x80;
    case UnicodeEscapes::HtmlSensitive:
      return html;
    case UnicodeEscapes::HtmlSensitiveAndNonAscii:
      return html || c >= 0x80;
    case UnicodeEscapes::Every:
      return true;
  }
  return false;
}

void append_unicode_escape(std::string& out, char32_t unit, HexCase hex_case) {
  const char* hex = hex_case == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// The inside of the JSON string literal of `text` as a writer that spells more characters as
// "\uXXXX" writes it (`escapes`; a character beyond U+FFFF as its UTF-16 surrogate pair); the other
// characters as `json_escaped` writes them. None for a text that is not UTF-8.
std::optional<std::string> json_unicode_escaped(std::string_view text, UnicodeEscapes escapes,
                                                HexCase hex_case) {
  std::string escaped;
  escaped.reserve(text.size() * 6);
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    if (!decoded.valid) return std::nullopt;
    if (!escapes_as_unicode(decoded.value, escapes)) {
      append_json_escaped(escaped, text.substr(position, decoded.length));
    } else if (decoded.value > 0xFFFF) {
      const char32_t beyond = decoded.value - 0x10000;
      append_unicode_escape(escaped, 0xD800 + (beyond >> 10), hex_case);
      append_unicode_escape(escaped, 0xDC00 + (beyond & 0x3FF), hex_case);
    } else {
      append_unicode_escape(escaped, decoded.value, hex_case);
    }
    position += decoded.length;
  }
  return escaped;
}

// `encoded` with the hex digits of its "%XX" escapes in lower case, as some encoders write them.
std::string lower_case_escapes(std::string encoded) {
  for (std::size_t at = 0; at + 2 < encoded.size(); ++at) {
    if (encoded[at] != '%') continue;
    for (std::size_t digit = at + 1; digit <= at + 2; ++digit) {
      if (encoded[digit] >= 'A' && encoded[digit] <= 'F')
        encoded[digit] = static_cast<char>(encoded[digit] - 'A' + 'a');
    }
  }
  return encoded;
}

// The bytes of `value` as Latin-1 (what btoa encodes) when each of its characters is below U+0100
// and one is not ASCII; none otherwise.
std::optional<std::string> latin1_bytes(std::string_view value) {
  std::string bytes;
  bool beyond_ascii = false;
  for (std::size_t position = 0; position < value.size();) {
    const text::DecodedChar decoded = text::decode_char(value, position);
    if (!decoded.valid || decoded.value > 0xFF) return std::nullopt;
    beyond_ascii = beyond_ascii || decoded.value >= 0x80;
    bytes += static_cast<char>(decoded.value);
    position += decoded.length;
  }
  if (!beyond_ascii) return std::nullopt;
  return bytes;
}

// As a browser names a download after `text`: each control character and each of `"*/:<>?\|`,
// which file names cannot hold, becomes "_".
std::string file_name_form(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || kFileNameReplaced.has(byte)) c = '_';
  }
  return text;
}

std::string url_safe_alphabet(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The base64 text of `bytes` that `piece` names (see `FormTransform::Base64`): the whole encoding, the
// encoding without its padding, or the characters that `bytes` alone decide when they begin at
// offset `piece - 2` of a 3-byte group, for `bytes` inside a longer encoded text (the password of
// "user:password"). The characters at either end that share bits with the unrelated bytes around
// them are left out, so that nothing but the secret is masked.
std::string base64_piece(std::string_view bytes, std::uint8_t piece) {
  if (piece < 2) {
    std::string whole = base64_encode(bytes);
    if (piece == 1) whole.resize(std::min(whole.size(), whole.find('=')));
    return whole;
  }
  const std::size_t offset = piece - 2;
  const std::string encoded = base64_encode(std::string(offset, '\0') + std::string(bytes));
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t end = 8 * (offset + bytes.size()) / 6;
  return encoded.substr(first, end - first);
}

// A secret's forms are kept as the steps that make them from the value, not as texts: the forms of
// a secret of 1 MiB take some hundreds of MB, and the text of a long form is needed only when a
// text that is being masked holds its head (`Candidate`).
enum class FormTransform : std::uint8_t {
  Json,        // `json_escaped`
  Percent,     // one of `kPercentEncoders`
  LowerHex,    // `lower_case_escapes`
  UrlDisplay,  // `url_display_form`
  Unicode,     // `json_unicode_escaped`, `UnicodeEscapes` * 2 + `HexCase`
  Latin1,      // `latin1_bytes`
  Base64,      // `base64_piece`
  UrlSafe,     // `url_safe_alphabet`
  FileName,    // `file_name_form`
};

struct FormStep {
  FormTransform transform;
  std::uint8_t variant = 0;
};

// The percent-encodings of a text: form-urlencoded (with "+" and with "%20"), as
// encodeURIComponent, a URL's query and a URL's path carry it.
constexpr std::uint8_t kFormPlus = 0;
constexpr std::uint8_t kFormPercent20 = 1;
constexpr std::uint8_t kPercentEncoders = 5;

std::string percent_encoding(std::string_view text, std::uint8_t encoder) {
  switch (encoder) {
    case kFormPlus:
      return form_urlencoded(text, Space::Plus);
    case kFormPercent20:
      return form_urlencoded(text, Space::Percent20);
    case 2:
      return uri_component(text);
    case 3:
      return url_query_encoded(text);
    default:
      return url_path_encoded(text);
  }
}

// `text` taken one step on; none when the step does not apply to it (a text that is not UTF-8 has
// no "\u" form, one with a character beyond U+00FF no Latin-1 bytes).
std::optional<std::string> taken_on(std::string_view text, FormStep step) {
  switch (step.transform) {
    case FormTransform::Json:
      return json_escaped(text);
    case FormTransform::Percent:
      return percent_encoding(text, step.variant);
    case FormTransform::LowerHex:
      return lower_case_escapes(std::string(text));
    case FormTransform::UrlDisplay:
      return url_display_form(text);
    case FormTransform::Unicode:
      return json_unicode_escaped(text, static_cast<UnicodeEscapes>(step.variant / 2),
                                  static_cast<HexCase>(step.variant % 2));
    case FormTransform::Latin1:
      return latin1_bytes(text);
    case FormTransform::Base64:
      return base64_piece(text, step.variant);
    case FormTransform::UrlSafe:
      return url_safe_alphabet(std::string(text));
    case FormTransform::FileName:
      return file_name_form(std::string(text));
  }
  return std::nullopt;
}

// The steps that make a form from its secret's value. The deepest: the JSON text escaped once more,
// percent-encoded, as a browser shows that, in a file name.
struct FormRecipe {
  static constexpr std::size_t kMaxSteps = 5;
  std::array<FormStep, kMaxSteps> steps{};
  std::uint8_t count = 0;
};

struct SecretForm {
  FormRecipe recipe;
  std::string text;
};

std::optional<SecretForm> derived(const SecretForm& from, FormStep step) {
  auto text = taken_on(from.text, step);
  if (!text) return std::nullopt;
  SecretForm form{from.recipe, std::move(*text)};
  assert(form.recipe.count < FormRecipe::kMaxSteps);
  form.recipe.steps[form.recipe.count++] = step;
  return form;
}

// A step that applies to every text.
SecretForm derived_always(const SecretForm& from, FormStep step) { return *derived(from, step); }

// The form that `recipe` makes of `value` (whose steps all applied when the recipe was made).
std::string made_form(const FormRecipe& recipe, std::string_view value) {
  std::string text(value);
  for (std::size_t index = 0; index < recipe.count; ++index) text = *taken_on(text, recipe.steps[index]);
  return text;
}

// Each text that gives the secret `value` away, handed to `take` in a fixed order, the value itself
// first: the value, its form-urlencoded form ('a b/c' -> 'a+b%2Fc') and that form with "%20" for
// "+" ('a%20b%2Fc'); for a value of at least 4 bytes also its JSON string text (as JSON.stringify
// escapes it) and that text escaped once more, each of the three as encodeURIComponent, a URL's
// query and a URL's path carry it (and as a browser shows each of those) and form-urlencoded, the
// value percent-encoded twice by any two of those encoders, every percent-encoded form with
// upper-case and with lower-case hex; its JSON string text with "\u" escapes of the non-ASCII
// characters, of the HTML-sensitive ones, of both or of every character (either case of hex), each
// of those escaped once more inside another JSON text and percent-encoded once; and its base64
// texts in the standard and the URL-safe alphabet (of its UTF-8 bytes and, as btoa encodes it, of
// its Latin-1 bytes): whole, and the pieces that its bytes alone decide inside a longer encoded
// text. The texts as a browser writes them into a file name follow (`add_secret`).
template <typename Take>
void secret_forms(const std::string& value, Take&& take) {
  const SecretForm plain{FormRecipe{}, value};
  const auto percent = [](const SecretForm& text, std::uint8_t encoder) {
    return derived_always(text, FormStep{FormTransform::Percent, encoder});
  };
  take(plain);
  take(percent(plain, kFormPlus));
  take(percent(plain, kFormPercent20));
  if (value.size() < kMinEncodedSecretBytes) return;
  // Each percent-encoded form with lower-case hex and as it is.
  const auto take_percent_form = [&take](const SecretForm& encoded) {
    take(derived_always(encoded, FormStep{FormTransform::LowerHex}));
    take(encoded);
  };
  // The value, its JSON string text and that text escaped once more inside another JSON text, each
  // as it is and as URLs carry it (and as a browser shows those).
  const SecretForm json = derived_always(plain, FormStep{FormTransform::Json});
  const SecretForm json_twice = derived_always(json, FormStep{FormTransform::Json});
  for (const SecretForm* text : {&plain, &json, &json_twice}) {
    take(*text);
    for (std::uint8_t encoder = 0; encoder < kPercentEncoders; ++encoder) {
      const SecretForm encoded = percent(*text, encoder);
      take(derived_always(encoded, FormStep{FormTransform::UrlDisplay}));
      take_percent_form(encoded);
    }
  }
  // The value percent-encoded twice ("<" as "%253C"), by any two of the encoders.
  for (std::uint8_t first = 0; first < kPercentEncoders; ++first) {
    const SecretForm once = percent(plain, first);
    const SecretForm lower = derived_always(once, FormStep{FormTransform::LowerHex});
    for (const SecretForm* inner : {&once, &lower}) {
      for (std::uint8_t second = 0; second < kPercentEncoders; ++second)
        take_percent_form(percent(*inner, second));
    }
  }
  // Its JSON string text as writers that spell more characters as "\uXXXX" write it, in either case
  // of hex.
  std::vector<SecretForm> unicode;
  for (const UnicodeEscapes escapes : {UnicodeEscapes::NonAscii, UnicodeEscapes::HtmlSensitive,
                                       UnicodeEscapes::HtmlSensitiveAndNonAscii, UnicodeEscapes::Every}) {
    for (const HexCase hex_case : {HexCase::Lower, HexCase::Upper}) {
      const auto variant =
          static_cast<std::uint8_t>(static_cast<int>(escapes) * 2 + static_cast<int>(hex_case));
      if (auto escaped = derived(plain, FormStep{FormTransform::Unicode, variant})) {
        take(*escaped);
        unicode.push_back(std::move(*escaped));
      }
    }
  }
  // Those carried once more: inside another JSON text, whose writer escapes the backslash of each
  // "\u" ("\\u00e9"), and in a URL ("%5Cu00e9").
  for (const SecretForm& escaped : unicode) {
    take(derived_always(escaped, FormStep{FormTransform::Json}));
    for (std::uint8_t encoder = 0; encoder < kPercentEncoders; ++encoder)
      take_percent_form(percent(escaped, encoder));
  }
  unicode.clear();
  const auto take_base64 = [&take](const SecretForm& bytes) {
    std::vector<SecretForm> standard;
    for (std::uint8_t piece = 0; piece < 5; ++piece)
      standard.push_back(derived_always(bytes, FormStep{FormTransform::Base64, piece}));
    for (const SecretForm& form : standard) take(form);
    for (const SecretForm& form : standard) take(derived_always(form, FormStep{FormTransform::UrlSafe}));
  };
  take_base64(plain);
  if (const auto latin1 = derived(plain, FormStep{FormTransform::Latin1})) take_base64(*latin1);
}

// Whether a browser writes `text` into a file name unchanged.
bool is_own_file_name(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || kFileNameReplaced.has(byte);
  });
}

// For each prefix of `pattern`, the length of its longest proper prefix that is also its suffix:
// where a search goes on after a mismatch without looking at any byte of the text again. A prefix's
// table is the start of the whole pattern's.
std::vector<std::uint32_t> prefix_borders(std::string_view pattern) {
  std::vector<std::uint32_t> borders(pattern.size(), 0);
  std::uint32_t border = 0;
  for (std::size_t at = 1; at < pattern.size(); ++at) {
    while (border > 0 && pattern[at] != pattern[border]) border = borders[border - 1];
    if (pattern[at] == pattern[border]) ++border;
    borders[at] = border;
  }
  return borders;
}

// The bytes of a form that a mask keeps: a longer form is made again from its recipe when a text
// holds these.
constexpr std::size_t kFormHeadBytes = 256;

}  // namespace

// One form of one secret. `head` is the form when it holds at most `kFormHeadBytes`, else its first
// `kFormHeadBytes`, with its search table.
struct SecretMask::Candidate {
  std::string head;
  std::vector<std::uint32_t> head_borders;
  std::size_t length = 0;
  FormRecipe recipe;
  std::uint32_t secret = 0;
};

struct SecretMask::Tables {
  std::vector<std::string> values;
  std::vector<std::string> placeholders;
  std::vector<Candidate> candidates;
};

namespace {

std::atomic<std::size_t> secret_mask_builds{0};

// The candidates of a mask in the making, each text once: an entry is made of each form, and the
// first entry of each text claims it.
class MaskCandidateList {
 public:
  using Candidate = SecretMask::Candidate;
  struct Entry {
    Candidate candidate;
    // Of a text longer than its head: a long form is told apart from the others by its length and
    // its hash, not by its text, which is not kept. Two different forms of equal length whose
    // 64-bit hashes agree are too unlikely to matter.
    std::uint64_t hash = 0;
  };

  // None for an empty text.
  static std::optional<Entry> entry(const SecretForm& form, std::uint32_t secret) {
    const std::string_view text = form.text;
    if (text.empty()) return std::nullopt;
    Entry made{.candidate = Candidate{.head = std::string(text.substr(0, kFormHeadBytes)),
                                      .head_borders = {},
                                      .length = text.size(),
                                      .recipe = form.recipe,
                                      .secret = secret}};
    made.candidate.head_borders = prefix_borders(made.candidate.head);
    if (text.size() > kFormHeadBytes) made.hash = std::hash<std::string_view>{}(text);
    return made;
  }

  // Whether `entry`'s text was not claimed before.
  bool claim(const Entry& entry) {
    const Candidate& candidate = entry.candidate;
    if (candidate.length <= kFormHeadBytes) return short_texts_.insert(candidate.head).second;
    return long_texts_.insert(LongText{candidate.length, entry.hash}).second;
  }

 private:
  struct LongText {
    std::size_t length;
    std::uint64_t hash;
    bool operator==(const LongText&) const = default;
  };
  struct LongTextHash {
    std::size_t operator()(const LongText& text) const { return static_cast<std::size_t>(text.hash); }
  };
  std::unordered_set<std::string> short_texts_;
  std::unordered_set<LongText, LongTextHash> long_texts_;
};

// `text` with every occurrence of `candidate`'s form, found left to right without overlap, replaced
// by `to`. A Knuth-Morris-Pratt search: each byte of the text is passed at most twice, whatever the
// text and the form, where a plain search compares up to the form's length at each byte. It searches
// with the head's table until the head is found, then makes the whole form and its table (once, in
// a time linear in the form, which is no longer than the text) and goes on with those. `work`
// counts the steps.
void replace_all(std::string& text, const SecretMask::Candidate& candidate, std::string_view value,
                 std::string_view to, std::size_t& work) {
  std::string_view from = candidate.head;
  const std::uint32_t* borders = candidate.head_borders.data();
  std::string whole;
  std::vector<std::uint32_t> whole_borders;
  std::string out;
  std::size_t copied = 0;
  std::size_t matched = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (matched == 0) {
      // Nothing matched yet: straight to the next byte that could begin an occurrence.
      const auto next = text.find(from.front(), at);
      work += (next == std::string::npos ? text.size() : next) - at;
      if (next == std::string::npos) break;
      at = next;
    }
    ++work;
    while (matched > 0 && text[at] != from[matched]) {
      matched = borders[matched - 1];
      ++work;
    }
    if (text[at] == from[matched]) ++matched;
    if (matched < from.size()) continue;
    if (from.size() < candidate.length) {
      whole = made_form(candidate.recipe, value);
      whole_borders = prefix_borders(whole);
      work += whole.size();
      from = whole;
      borders = whole_borders.data();
      continue;
    }
    const std::size_t start = at + 1 - from.size();
    out.append(text, copied, start - copied);
    out += to;
    copied = at + 1;
    matched = 0;
  }
  if (copied == 0) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string clip_text(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  std::string clipped(text::clip_bytes(text, kClipKeepBytes));
  clipped += kEllipsis;
  return clipped;
}

SecretMask::SecretMask(const std::map<std::string, std::string>& values) {
  ++secret_mask_builds;
  auto tables = std::make_shared<Tables>();
  MaskCandidateList list;
  for (const auto& [name, value] : values) {
    if (value.empty()) continue;
    const auto secret = static_cast<std::uint32_t>(tables->values.size());
    tables->values.push_back(value);
    tables->placeholders.push_back("<secret:" + name + ">");
    // Each form as a browser writes it into a download's name, after all the forms: a form that
    // such a name leaves as it is is claimed already.
    std::vector<MaskCandidateList::Entry> named;
    const auto add = [&](const MaskCandidateList::Entry& entry) {
      if (list.claim(entry)) tables->candidates.push_back(entry.candidate);
    };
    secret_forms(value, [&](const SecretForm& form) {
      if (const auto entry = MaskCandidateList::entry(form, secret)) add(*entry);
      if (is_own_file_name(form.text)) return;
      if (auto entry =
              MaskCandidateList::entry(derived_always(form, FormStep{FormTransform::FileName}), secret))
        named.push_back(std::move(*entry));
    });
    for (const MaskCandidateList::Entry& entry : named) add(entry);
  }
  std::stable_sort(tables->candidates.begin(), tables->candidates.end(),
                   [](const Candidate& left, const Candidate& right) { return left.length > right.length; });
  if (!tables->candidates.empty()) tables_ = std::move(tables);
}

bool SecretMask::empty() const { return tables_ == nullptr; }

std::size_t SecretMask::builds_for_test() { return secret_mask_builds; }

std::string SecretMask::mask(std::string_view text) const {
  std::size_t work = 0;
  return masked_text(text, work);
}

std::string SecretMask::mask_counting_for_test(std::string_view text, std::size_t& work) const {
  return masked_text(text, work);
}

std::string SecretMask::masked_text(std::string_view text, std::size_t& work) const {
  std::string result(text);
  if (empty()) return result;
  for (const Candidate& candidate : tables_->candidates) {
    // A form longer than the text cannot occur in it: a long secret costs nothing in short texts.
    if (candidate.length > result.size()) continue;
    replace_all(result, candidate, tables_->values[candidate.secret], tables_->placeholders[candidate.secret],
                work);
  }
  return result;
}

void SecretMask::mask_value(json::Value& value, MemberNames names) const {
  if (empty()) return;
  if (value.is_string()) {
    value = mask(value.get_ref<const std::string&>());
    return;
  }
  if (value.is_array() || (value.is_object() && names == MemberNames::Kept)) {
    for (auto& element : value) mask_value(element, names);
    return;
  }
  if (!value.is_object()) return;
  json::Value masked = json::Value::object();
  for (auto& [name, member] : value.get_ref<json::Value::object_t&>()) {
    mask_value(member, names);
    masked[mask(name)] = std::move(member);
  }
  value = std::move(masked);
}

std::string mask_secrets(const std::map<std::string, std::string>& secrets, std::string_view text) {
  return SecretMask(secrets).mask(text);
}

void mask_json_secrets(json::Value& value, const std::map<std::string, std::string>& secrets) {
  SecretMask(secrets).mask_value(value, SecretMask::MemberNames::Kept);
}

void mask_result_secrets(RunResult& result, const std::map<std::string, std::string>& secrets) {
  if (secrets.empty()) return;
  mask_result_secrets(result, SecretMask(secrets));
}

void mask_result_secrets(RunResult& result, const SecretMask& mask) {
  if (mask.empty()) return;
  const auto mask_optional = [&](std::optional<std::string>& text) {
    if (text) text = mask.mask(*text);
  };
  mask_optional(result.message);
  mask_optional(result.output);
  for (Step& step : result.steps) mask_optional(step.error);
  for (SoftFailure& failure : result.soft_failures) failure.message = mask.mask(failure.message);
  for (Evidence& item : result.evidence) {
    if (item.kind == EvidenceKind::Snapshot) item.bytes = mask.mask(text::to_valid_utf8(item.bytes));
  }
}

}  // namespace tav::runner::api
