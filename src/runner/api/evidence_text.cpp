#include "runner/api/evidence_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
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
constexpr ByteSet kFragmentEscaped("\"<>`");
constexpr ByteSet kUrlDroppedSpace("\t\n\r");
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

// As a browser writes `value` typed into the fragment of a URL: controls, the space, `"<>` and the
// backtick, and every byte from 0x7F, are escaped; "#", "'" and the rest stay.
std::string url_fragment_encoded(std::string_view value) {
  return percent_encoded(
      value, [](unsigned char byte) { return byte <= ' ' || byte >= 0x7F || kFragmentEscaped.has(byte); },
      Space::Percent20);
}

// As a browser reads `value` typed into a URL: it drops every tab, line feed and carriage return.
std::string without_url_spaces(std::string text) {
  std::erase_if(text, [](char c) { return kUrlDroppedSpace.has(static_cast<unsigned char>(c)); });
  return text;
}

// As a browser reads `value` typed into the path of an http(s) URL: each "\\" is a "/".
std::string backslashes_as_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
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
  UrlSpaces,   // `without_url_spaces`
  Slashes,     // `backslashes_as_slashes`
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
// A URL's fragment: taken for the value alone, not among the encoders that every form goes through.
constexpr std::uint8_t kFragmentEncoder = 5;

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
    case kFragmentEncoder:
      return url_fragment_encoded(text);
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
    case FormTransform::UrlSpaces:
      return without_url_spaces(std::string(text));
    case FormTransform::Slashes:
      return backslashes_as_slashes(std::string(text));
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

// `recipe` with one step more.
FormRecipe then(FormRecipe recipe, FormStep step) {
  assert(recipe.count < FormRecipe::kMaxSteps);
  recipe.steps[recipe.count++] = step;
  return recipe;
}

// The form that `recipe` makes of `value` (whose steps all applied when the recipe was made).
std::string made_form(const FormRecipe& recipe, std::string_view value) {
  std::string text(value);
  for (std::size_t index = 0; index < recipe.count; ++index) text = *taken_on(text, recipe.steps[index]);
  return text;
}

// What decides which steps apply to a value: a "\u" form needs UTF-8, a Latin-1 one characters
// below U+0100 with one beyond ASCII; the URL forms that drop or turn characters, one of those.
struct ValueFacts {
  std::size_t size = 0;
  bool utf8 = false;
  bool latin1 = false;
  bool url_spaces = false;
  bool backslash = false;
};

// The recipe of each text that gives a secret's value away (`value` tells which apply), handed to
// `take` in a fixed order, the value itself first: the value, its form-urlencoded form ('a b/c' -> 'a+b%2Fc')
// and that form with "%20" for
// "+" ('a%20b%2Fc'); for a value of at least 4 bytes also its JSON string text (as JSON.stringify
// escapes it) and that text escaped once more, each of the three as encodeURIComponent, a URL's
// query and a URL's path carry it (and as a browser shows each of those) and form-urlencoded, the
// value percent-encoded twice by any two of those encoders, every percent-encoded form with
// upper-case and with lower-case hex; its JSON string text with "\u" escapes of the non-ASCII
// characters, of the HTML-sensitive ones, of both or of every character (either case of hex), each
// of those escaped once more inside another JSON text and percent-encoded once; and its base64
// texts in the standard and the URL-safe alphabet (of its UTF-8 bytes and, as btoa encodes it, of
// its Latin-1 bytes): whole, and the pieces that its bytes alone decide inside a longer encoded
// text. The texts as a browser writes them into a file name follow (`SecretMask`'s constructor).
template <typename Take>
void secret_forms(const ValueFacts& value, Take&& take) {
  const FormRecipe plain{};
  const auto percent = [](const FormRecipe& text, std::uint8_t encoder) {
    return then(text, FormStep{FormTransform::Percent, encoder});
  };
  take(plain);
  take(percent(plain, kFormPlus));
  take(percent(plain, kFormPercent20));
  if (value.size < kMinEncodedSecretBytes) return;
  // Each percent-encoded form with lower-case hex and as it is.
  const auto take_percent_form = [&take](const FormRecipe& encoded) {
    take(then(encoded, FormStep{FormTransform::LowerHex}));
    take(encoded);
  };
  // The value, its JSON string text and that text escaped once more inside another JSON text, each
  // as it is and as URLs carry it (and as a browser shows those).
  const FormRecipe json = then(plain, FormStep{FormTransform::Json});
  const FormRecipe json_twice = then(json, FormStep{FormTransform::Json});
  for (const FormRecipe* text : {&plain, &json, &json_twice}) {
    take(*text);
    for (std::uint8_t encoder = 0; encoder < kPercentEncoders; ++encoder) {
      const FormRecipe encoded = percent(*text, encoder);
      take(then(encoded, FormStep{FormTransform::UrlDisplay}));
      take_percent_form(encoded);
    }
  }
  // The value percent-encoded twice ("<" as "%253C"), by any two of the encoders.
  for (std::uint8_t first = 0; first < kPercentEncoders; ++first) {
    const FormRecipe once = percent(plain, first);
    const FormRecipe lower = then(once, FormStep{FormTransform::LowerHex});
    for (const FormRecipe* inner : {&once, &lower}) {
      for (std::uint8_t second = 0; second < kPercentEncoders; ++second)
        take_percent_form(percent(*inner, second));
    }
  }
  // The value as a browser puts it in a URL of its own: in a fragment; without its tabs and line
  // breaks, as it is and in a query, a path or a fragment; with its backslashes as slashes, in a path.
  constexpr std::uint8_t kQueryEncoder = 3;
  constexpr std::uint8_t kPathEncoder = 4;
  take_percent_form(percent(plain, kFragmentEncoder));
  if (value.url_spaces) {
    const FormRecipe dropped = then(plain, FormStep{FormTransform::UrlSpaces});
    take(dropped);
    for (const std::uint8_t encoder : {kQueryEncoder, kPathEncoder, kFragmentEncoder})
      take_percent_form(percent(dropped, encoder));
  }
  if (value.backslash)
    take_percent_form(percent(then(plain, FormStep{FormTransform::Slashes}), kPathEncoder));
  // Its JSON string text as writers that spell more characters as "\uXXXX" write it, in either case
  // of hex; then those carried once more: inside another JSON text, whose writer escapes the
  // backslash of each "\u" ("\\u00e9"), and in a URL ("%5Cu00e9").
  if (value.utf8) {
    std::vector<FormRecipe> unicode;
    for (const UnicodeEscapes escapes : {UnicodeEscapes::NonAscii, UnicodeEscapes::HtmlSensitive,
                                         UnicodeEscapes::HtmlSensitiveAndNonAscii, UnicodeEscapes::Every}) {
      for (const HexCase hex_case : {HexCase::Lower, HexCase::Upper}) {
        const auto variant =
            static_cast<std::uint8_t>(static_cast<int>(escapes) * 2 + static_cast<int>(hex_case));
        unicode.push_back(then(plain, FormStep{FormTransform::Unicode, variant}));
        take(unicode.back());
      }
    }
    for (const FormRecipe& escaped : unicode) {
      take(then(escaped, FormStep{FormTransform::Json}));
      for (std::uint8_t encoder = 0; encoder < kPercentEncoders; ++encoder)
        take_percent_form(percent(escaped, encoder));
    }
  }
  const auto take_base64 = [&take](const FormRecipe& bytes) {
    for (std::uint8_t piece = 0; piece < 5; ++piece)
      take(then(bytes, FormStep{FormTransform::Base64, piece}));
    for (std::uint8_t piece = 0; piece < 5; ++piece) {
      take(then(then(bytes, FormStep{FormTransform::Base64, piece}), FormStep{FormTransform::UrlSafe}));
    }
  };
  take_base64(plain);
  if (value.latin1) take_base64(then(plain, FormStep{FormTransform::Latin1}));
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
// `kFormHeadBytes`, with its search table; `tail` the same of its end, with the search table of its
// bytes in reverse order (a text cut at its start is searched from its start backwards).
struct SecretMask::Candidate {
  std::string head;
  std::vector<std::uint32_t> head_borders;
  std::string tail;
  std::vector<std::uint32_t> tail_borders;
  std::size_t length = 0;
  FormRecipe recipe;
  std::uint32_t secret = 0;
};

// A secret's value as a page may show it, to be found in a text shown the same way (`loose_text`):
// without white space (which the browser collapses into one blank, drops or trims, and which a
// join of the page's pieces may add) and in lower case (a page's style may show it in capitals),
// with its search tables forwards and backwards.
struct LooseValue {
  std::string folded;
  std::vector<std::uint32_t> borders;
  std::vector<std::uint32_t> reversed_borders;
  std::uint32_t secret = 0;
};

struct SecretMask::Tables {
  std::vector<std::string> values;
  std::vector<std::string> placeholders;
  std::vector<Candidate> candidates;
  std::vector<LooseValue> loose;
};

namespace {

std::atomic<std::size_t> secret_mask_builds{0};

// The most distinct characters a value may have for its forms to be made character by character.
constexpr std::size_t kMaxFormUnits = 65536;

// Makes what a mask keeps of each form of one value: its head, its length and a key that only an
// equal text has (`Made`). Most steps turn each character of a text into a text of its own, so the
// form of a value is the concatenation of the forms of its characters: such a form is worked out from
// the forms of the value's distinct characters, with their counts, without being made; a secret of
// 1 MiB has some hundreds of forms of up to 18 MiB each. The others (base64, Latin-1) are made whole,
// from their recipe's steps made once each.
class FormMaker {
 public:
  struct Made {
    std::string head;
    std::string tail;
    std::size_t length = 0;
    // What tells a text from the others: the text itself when it is no longer than its head; else
    // its length and a 64-bit hash, of the text made whole or of its characters' forms (those told
    // apart from the forms of other values by `secret`). Two different forms whose keys agree are
    // too unlikely to matter.
    std::string key;
    bool own_file_name = true;
    // The form, when it was made whole.
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> unit_forms;
  };

  FormMaker(std::string_view value, std::uint32_t secret) : value_(value), secret_(secret) {
    facts_.size = value.size();
    facts_.latin1 = latin1_bytes(value).has_value();
    facts_.url_spaces = std::any_of(value.begin(), value.end(), [](char c) {
      return kUrlDroppedSpace.has(static_cast<unsigned char>(c));
    });
    facts_.backslash = value.find('\\') != std::string_view::npos;
    facts_.utf8 = true;
    std::array<std::int32_t, 256> byte_unit{};
    byte_unit.fill(-1);
    std::unordered_map<std::string_view, std::uint32_t> wide_unit;
    for (std::size_t position = 0; position < value.size();) {
      const std::size_t length = unit_length(value, position);
      if (length == 0) {
        facts_.utf8 = false;
        break;
      }
      const std::string_view unit = value.substr(position, length);
      std::uint32_t id = 0;
      if (unit.size() == 1) {
        auto& known = byte_unit[static_cast<unsigned char>(unit[0])];
        if (known < 0) known = static_cast<std::int32_t>(add_unit(unit));
        id = static_cast<std::uint32_t>(known);
      } else {
        const auto [found, added] = wide_unit.try_emplace(unit, static_cast<std::uint32_t>(units_.size()));
        if (added) add_unit(unit);
        id = found->second;
      }
      ++counts_[id];
      if (first_units_.size() < kFormHeadBytes) first_units_.push_back(id);
      last_units_.push_back(id);
      if (last_units_.size() >= 2 * kFormHeadBytes)
        last_units_.erase(last_units_.begin(), last_units_.end() - kFormHeadBytes);
      position += length;
      if (units_.size() > kMaxFormUnits) break;
    }
    // A value that is not UTF-8 or has too many distinct characters: every form is made whole.
    if (!facts_.utf8 || units_.size() > kMaxFormUnits) {
      units_.clear();
      counts_.clear();
      first_units_.clear();
      last_units_.clear();
      by_units_ = false;
    }
  }

  const ValueFacts& facts() const { return facts_; }

  Made make(const FormRecipe& recipe) {
    if (by_units_ && made_of_units(recipe)) {
      if (recipe.count == 0) return from_units(units_);
      FormRecipe before = recipe;
      --before.count;
      const FormStep last = recipe.steps[recipe.count - 1];
      std::vector<std::string> forms;
      forms.reserve(units_.size());
      for (const std::string& form : unit_forms(before)) forms.push_back(*taken_on(form, last));
      return from_units(std::move(forms));
    }
    if (recipe.count == 0) return from_text(value_);
    const FormStep last = recipe.steps[recipe.count - 1];
    FormRecipe before = recipe;
    --before.count;
    return from_text(*taken_on(made_whole(before), last));
  }

  // The form `made` as a browser writes it into a file name.
  Made file_name_form_of(const Made& made) {
    const FormStep step{FormTransform::FileName};
    if (made.unit_forms) {
      std::vector<std::string> forms;
      forms.reserve(made.unit_forms->size());
      for (const std::string& form : *made.unit_forms) forms.push_back(*taken_on(form, step));
      return from_units(std::move(forms));
    }
    return from_text(*taken_on(*made.text, step));
  }

 private:
  // The bytes of the unit at `position`: a character, or a "%" of the value's own with the characters
  // up to two past the last "%" that follows it closely ("%4" + "1"), as the steps over "%" escapes
  // read a raw "%" with the two characters after it; 0 where the value is not UTF-8.
  static std::size_t unit_length(std::string_view value, std::size_t position) {
    std::size_t end = position;
    std::size_t after_percent = 0;
    do {
      const text::DecodedChar decoded = text::decode_char(value, end);
      if (!decoded.valid) return 0;
      after_percent = value[end] == '%' ? 2 : after_percent == 0 ? 0 : after_percent - 1;
      end += decoded.length;
    } while (after_percent > 0 && end < value.size());
    return end - position;
  }

  std::uint32_t add_unit(std::string_view unit) {
    units_.emplace_back(unit);
    counts_.push_back(0);
    return static_cast<std::uint32_t>(units_.size() - 1);
  }

  // Whether each step of `recipe` turns each unit of its text into a text of its own: all but the
  // base64 and Latin-1 ones, which read the value's bytes across characters.
  static bool made_of_units(const FormRecipe& recipe) {
    for (std::size_t index = 0; index < recipe.count; ++index) {
      const FormTransform transform = recipe.steps[index].transform;
      // Dropping a character leaves it no form of its own, which the heads of forms made of
      // characters do not allow for.
      if (transform == FormTransform::Latin1 || transform == FormTransform::Base64 ||
          transform == FormTransform::UrlSafe || transform == FormTransform::UrlSpaces)
        return false;
    }
    return true;
  }

  // The forms of the value's units that `recipe` makes, kept as `made_whole` keeps its texts.
  const std::vector<std::string>& unit_forms(const FormRecipe& recipe) {
    if (recipe.count == 0) return units_;
    const std::string key = recipe_key(recipe);
    while (!unit_chain_.empty() && !key.starts_with(unit_chain_.back().first)) unit_chain_.pop_back();
    if (!unit_chain_.empty() && unit_chain_.back().first == key) return unit_chain_.back().second;
    FormRecipe before = recipe;
    --before.count;
    const FormStep last = recipe.steps[recipe.count - 1];
    std::vector<std::string> forms;
    forms.reserve(units_.size());
    for (const std::string& form : unit_forms(before)) forms.push_back(*taken_on(form, last));
    unit_chain_.emplace_back(key, std::move(forms));
    return unit_chain_.back().second;
  }

  static std::string recipe_key(const FormRecipe& recipe) {
    return std::string(reinterpret_cast<const char*>(recipe.steps.data()), recipe.count * sizeof(FormStep));
  }

  // The text that `recipe` makes. The texts of its shorter recipes are kept while the recipes asked
  // for go on from them, as the forms come in an order where the forms of one text follow each
  // other: only one chain of texts is held at a time.
  const std::string& made_whole(const FormRecipe& recipe) {
    if (recipe.count == 0) return value_;
    const std::string key = recipe_key(recipe);
    while (!made_.empty() && !key.starts_with(made_.back().first)) made_.pop_back();
    if (!made_.empty() && made_.back().first == key) return made_.back().second;
    FormRecipe before = recipe;
    --before.count;
    std::string text = *taken_on(made_whole(before), recipe.steps[recipe.count - 1]);
    made_.emplace_back(key, std::move(text));
    return made_.back().second;
  }

  Made from_units(std::vector<std::string> forms) {
    Made made;
    for (std::size_t unit = 0; unit < forms.size(); ++unit) {
      made.length += counts_[unit] * forms[unit].size();
      made.own_file_name = made.own_file_name && is_own_file_name(forms[unit]);
    }
    for (const std::uint32_t unit : first_units_) {
      if (made.head.size() >= kFormHeadBytes) break;
      made.head += forms[unit];
    }
    if (made.head.size() > kFormHeadBytes) made.head.resize(kFormHeadBytes);
    const std::size_t tail_units = std::min(last_units_.size(), kFormHeadBytes);
    for (auto unit = last_units_.end() - static_cast<std::ptrdiff_t>(tail_units); unit != last_units_.end();
         ++unit)
      made.tail += forms[*unit];
    if (made.tail.size() > kFormHeadBytes) made.tail.erase(0, made.tail.size() - kFormHeadBytes);
    if (made.length <= kFormHeadBytes) {
      made.key = "t" + made.head;
    } else {
      // The forms of the characters decide the text: their hash stands for it, as a form made whole
      // is told by its hash.
      std::uint64_t hash = 0;
      for (const std::string& form : forms) {
        hash = (hash ^ std::hash<std::string>{}(form)) * 0x100000001b3;
        hash = (hash ^ form.size()) * 0x100000001b3;
      }
      made.key =
          "u" + std::to_string(secret_) + ":" + std::to_string(made.length) + ":" + std::to_string(hash);
    }
    made.unit_forms = std::move(forms);
    return made;
  }

  // Of a form longer than its head: a form made whole is told apart from the others by its length
  // and its hash, not by its text, which is not kept. Two different forms of equal length whose
  // 64-bit hashes agree are too unlikely to matter.
  static Made from_text(std::string text) {
    Made made;
    made.length = text.size();
    made.head = text.substr(0, kFormHeadBytes);
    made.tail = text.substr(text.size() > kFormHeadBytes ? text.size() - kFormHeadBytes : 0);
    made.own_file_name = is_own_file_name(text);
    made.key = text.size() <= kFormHeadBytes
                   ? "t" + text
                   : "h" + std::to_string(text.size()) + ":" + std::to_string(std::hash<std::string>{}(text));
    made.text = std::move(text);
    return made;
  }

  std::string value_;
  std::uint32_t secret_;
  ValueFacts facts_;
  bool by_units_ = true;
  // The value's distinct characters in order of first occurrence, how often each occurs, and the
  // first of its characters in order, enough for any form's head.
  std::vector<std::string> units_;
  std::vector<std::size_t> counts_;
  std::vector<std::uint32_t> first_units_;
  // The last of its characters in order (between `kFormHeadBytes` and twice that while it is read),
  // enough for any form's tail.
  std::vector<std::uint32_t> last_units_;
  // (steps, text) of the recipes in `made_whole`'s chain, each the start of the next, and the same of
  // `unit_forms`.
  std::vector<std::pair<std::string, std::string>> made_;
  std::vector<std::pair<std::string, std::vector<std::string>>> unit_chain_;
};

// The candidates of a mask in the making, each text once: the first form of each text claims it.
// Two equal forms whose keys differ (a form made whole and one made of characters, or forms of two
// secrets) are both kept: the first replaces every occurrence before the second, as long or
// longer, searches, so the mask gives the same text.
class MaskCandidateList {
 public:
  using Candidate = SecretMask::Candidate;

  void add(std::vector<Candidate>& candidates, const FormMaker::Made& made, const FormRecipe& recipe,
           std::uint32_t secret) {
    if (made.length == 0 || !keys_.insert(made.key).second) return;
    Candidate candidate{.head = made.head,
                        .head_borders = {},
                        .tail = made.tail,
                        .tail_borders = {},
                        .length = made.length,
                        .recipe = recipe,
                        .secret = secret};
    candidate.head_borders = prefix_borders(candidate.head);
    candidate.tail_borders = prefix_borders(std::string(candidate.tail.rbegin(), candidate.tail.rend()));
    candidates.push_back(std::move(candidate));
  }

 private:
  std::unordered_set<std::string> keys_;
};

// Whether a text that ended as `end` is masked where its last `matched` bytes begin a form.
bool masks_end(TextEnd end, std::size_t matched) {
  return end == TextEnd::Cut ? matched > 0 : end == TextEnd::MayBeCut && matched >= kMayBeCutBytes;
}

// `text` with every occurrence of `candidate`'s form, found left to right without overlap, replaced
// by `to`. A Knuth-Morris-Pratt search: each byte of the text is passed at most twice, whatever the
// text and the form, where a plain search compares up to the form's length at each byte. It searches
// with the head's table until the head is found, then makes the whole form and its table (once, in
// a time linear in the form, which is no longer than the text) and goes on with those. `work`
// counts the steps.
void replace_all(std::string& text, const SecretMask::Candidate& candidate, std::string_view value,
                 std::string_view to, std::size_t& work) {
  if (candidate.length > text.size()) return;
  std::string_view from = candidate.head;
  const std::uint32_t* borders = candidate.head_borders.data();
  std::string whole;
  std::vector<std::uint32_t> whole_borders;
  std::string out;
  std::size_t copied = 0;
  std::size_t matched = 0;
  bool replaced = false;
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
    replaced = true;
  }
  if (!replaced) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

// For a text cut at its end: how many of its last bytes begin `candidate`'s form. Only the last
// bytes as many as the form holds can, and they are searched with the head's table: an end that
// holds the head of a longer form counts from there as the form's start as a whole, so the form is
// never made.
std::size_t end_overlap(std::string_view text, const SecretMask::Candidate& candidate, std::size_t& work) {
  const std::size_t first = text.size() > candidate.length ? text.size() - candidate.length : 0;
  const std::string_view from = candidate.head;
  std::size_t matched = 0;
  for (std::size_t at = first; at < text.size(); ++at) {
    if (matched == 0) {
      const auto next = text.find(from.front(), at);
      work += (next == std::string_view::npos ? text.size() : next) - at;
      if (next == std::string_view::npos) break;
      at = next;
    }
    ++work;
    while (matched > 0 && text[at] != from[matched]) {
      matched = candidate.head_borders[matched - 1];
      ++work;
    }
    if (text[at] == from[matched]) ++matched;
    if (matched < from.size()) continue;
    if (from.size() < candidate.length) return text.size() - (at + 1 - from.size());
    // A whole occurrence, which the search for occurrences has replaced unless a placeholder made it.
    matched = candidate.head_borders[matched - 1];
  }
  return matched;
}

// For a text cut at its start: how many of its first bytes end `candidate`'s form, as
// `end_overlap` finds the other end, with the tail's bytes in reverse order from the last byte that
// could belong to it backwards.
std::size_t start_overlap(std::string_view text, const SecretMask::Candidate& candidate, std::size_t& work) {
  const std::string& tail = candidate.tail;
  const std::size_t size = tail.size();
  std::size_t matched = 0;
  for (std::size_t at = std::min(text.size(), candidate.length); at-- > 0;) {
    ++work;
    while (matched > 0 && text[at] != tail[size - 1 - matched]) {
      matched = candidate.tail_borders[matched - 1];
      ++work;
    }
    if (text[at] == tail[size - 1 - matched]) ++matched;
    if (matched < size) continue;
    if (size < candidate.length) return at + size;
    matched = candidate.tail_borders[matched - 1];
  }
  return matched;
}

bool is_loose_space(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v';
}

char folded_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` as `LooseValue` holds a value: without white space, ASCII letters in lower case.
std::string loose_text(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (const char c : text) {
    if (!is_loose_space(static_cast<unsigned char>(c))) folded += folded_byte(c);
  }
  return folded;
}

// `text` with every stretch that shows `loose`'s value as a page may show it (`LooseValue`) replaced
// by `to`: a search over the text's bytes that passes over white space and folds case, each stretch
// from its first byte to its last, found left to right without overlap.
void replace_loose(std::string& text, const LooseValue& loose, std::string_view to, std::size_t& work) {
  const std::string_view value = loose.folded;
  const std::size_t size = value.size();
  // Where each of the last bytes searched lies in the text, enough for a match as long as the value.
  std::vector<std::size_t> where(std::min(size, text.size()) + 1);
  const std::size_t ring = where.size();
  std::vector<std::pair<std::size_t, std::size_t>> found;
  // The bytes that can begin the value: a match begins at none other.
  std::array<bool, 256> begins{};
  begins[static_cast<unsigned char>(value[0])] = true;
  if (value[0] >= 'a' && value[0] <= 'z') begins[static_cast<unsigned char>(value[0] - 'a' + 'A')] = true;
  // The placeholders already in the text are left whole: a value may be part of one ("secret").
  std::vector<std::pair<std::size_t, std::size_t>> placeholders;
  for (auto at = text.find("<secret:"); at != std::string::npos; at = text.find("<secret:", at + 1)) {
    const auto close = text.find('>', at);
    if (close == std::string::npos) break;
    placeholders.emplace_back(at, close + 1);
  }
  std::size_t next_placeholder = 0;
  std::size_t matched = 0;
  std::size_t searched = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (matched == 0) {
      const std::size_t from = at;
      while (at < text.size() && !begins[static_cast<unsigned char>(text[at])]) ++at;
      work += at - from;
      if (at == text.size()) break;
    }
    while (next_placeholder < placeholders.size() && placeholders[next_placeholder].second <= at)
      ++next_placeholder;
    if (next_placeholder < placeholders.size() && placeholders[next_placeholder].first <= at) {
      at = placeholders[next_placeholder].second - 1;
      matched = 0;
      continue;
    }
    ++work;
    if (is_loose_space(static_cast<unsigned char>(text[at]))) continue;
    const char c = folded_byte(text[at]);
    where[searched++ % ring] = at;
    while (matched > 0 && c != value[matched]) {
      matched = loose.borders[matched - 1];
      ++work;
    }
    if (c == value[matched]) ++matched;
    if (matched < size) continue;
    found.emplace_back(where[(searched - size) % ring], at + 1);
    matched = 0;
  }
  if (found.empty()) return;
  std::string out;
  std::size_t copied = 0;
  for (const auto& [from, until] : found) {
    out.append(text, copied, from - copied);
    out += to;
    copied = until;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

// For a text cut at its end: how many of its last bytes show the start of `loose`'s value as a page
// may show it, counted from the first of them that is not white space.
std::size_t loose_end_overlap(std::string_view text, const LooseValue& loose, std::size_t& work) {
  const std::string_view value = loose.folded;
  std::size_t matched = 0;
  std::size_t first = 0;
  // Only as many of the last bytes that are not white space as the value holds can show its start.
  std::size_t begin = text.size();
  for (std::size_t counted = 0; begin > 0 && counted < value.size(); --begin)
    counted += is_loose_space(static_cast<unsigned char>(text[begin - 1])) ? 0 : 1;
  std::vector<std::size_t> where;
  const char lead = value[0];
  const char lead_capital = lead >= 'a' && lead <= 'z' ? static_cast<char>(lead - 'a' + 'A') : lead;
  for (std::size_t at = begin; at < text.size(); ++at) {
    if (matched == 0) {
      const std::size_t from = at;
      while (at < text.size() && text[at] != lead && text[at] != lead_capital) ++at;
      work += at - from;
      if (at == text.size()) break;
    }
    ++work;
    if (is_loose_space(static_cast<unsigned char>(text[at]))) continue;
    const char c = folded_byte(text[at]);
    where.push_back(at);
    while (matched > 0 && c != value[matched]) matched = loose.borders[matched - 1];
    if (c == value[matched]) ++matched;
    if (matched == value.size()) matched = loose.borders[matched - 1];
  }
  if (matched == 0) return 0;
  first = where[where.size() - matched];
  return text.size() - first;
}

// For a text cut at its start: how many of its first bytes show the end of `loose`'s value.
std::size_t loose_start_overlap(std::string_view text, const LooseValue& loose, std::size_t& work) {
  const std::string_view value = loose.folded;
  const std::size_t size = value.size();
  std::size_t limit = 0;
  for (std::size_t counted = 0; limit < text.size() && counted < size; ++limit)
    counted += is_loose_space(static_cast<unsigned char>(text[limit])) ? 0 : 1;
  std::size_t back = 0;
  for (std::size_t at = limit; at-- > 0;) {
    ++work;
    if (is_loose_space(static_cast<unsigned char>(text[at]))) continue;
    const char c = folded_byte(text[at]);
    while (back > 0 && c != value[size - 1 - back]) back = loose.reversed_borders[back - 1];
    if (c == value[size - 1 - back]) ++back;
    if (back == size) back = loose.reversed_borders[back - 1];
  }
  // The start's stretch ends after its `back`-th byte that is not white space.
  std::size_t end = 0;
  for (std::size_t counted = 0; counted < back; ++end)
    counted += is_loose_space(static_cast<unsigned char>(text[end])) ? 0 : 1;
  return end;
}

// Whether each cut of `cuts` lies after the one before and within a text of `size` bytes.
bool cuts_in_order(const std::vector<TextCut>& cuts, std::size_t size) {
  std::size_t from = 0;
  for (const TextCut& cut : cuts) {
    if (cut.at < from || cut.mark_bytes > size - cut.at || cut.at > size) return false;
    from = cut.at + cut.mark_bytes;
  }
  return true;
}

}  // namespace

void CutText::append(const CutText& other) {
  for (const TextCut& cut : other.cuts)
    cuts.push_back(TextCut{.at = text.size() + cut.at, .mark_bytes = cut.mark_bytes});
  text += other.text;
}

CutText preview_text(std::string_view text) {
  CutText shown{.text = std::string(text), .cuts = {}};
  // The code units up to each character, and where the one at `kPreviewTextChars` / 2 begins.
  std::size_t units = 0;
  std::optional<std::size_t> middle;
  std::size_t last = 0;
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    const std::size_t length = decoded.valid ? decoded.length : 1;
    if (units == kPreviewTextChars / 2 && text.substr(position, kEllipsis.size()) == kEllipsis)
      middle = position;
    last = position;
    units += decoded.valid && decoded.value > 0xFFFF ? 2 : 1;
    position += length;
  }
  if (units != kPreviewTextChars) return shown;
  if (middle) {
    shown.cuts.push_back(TextCut{.at = *middle, .mark_bytes = kEllipsis.size()});
  } else if (text.substr(last) == kEllipsis) {
    shown.cuts.push_back(TextCut{.at = last, .mark_bytes = kEllipsis.size()});
  }
  return shown;
}

TextEnd end_at_limit(std::string_view text, std::size_t limit) {
  return text.size() + 3 >= limit ? TextEnd::Cut : TextEnd::Whole;
}

std::string clip_text(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  std::string clipped(text::clip_bytes(text, kClipKeepBytes));
  clipped += kEllipsis;
  return clipped;
}

std::string keep_script_text(std::string_view text, const SecretMask& mask, std::uint64_t left_out) {
  if (left_out == 0 && text.size() <= kScriptTextBytes) return std::string(text);
  std::string kept = mask.mask(text, left_out > 0 ? TextEnd::Cut : TextEnd::Whole);
  // The mask alone can bring a whole text under the bound, its placeholders being shorter than
  // its secrets: nothing of it is cut then.
  if (left_out == 0 && kept.size() <= kScriptTextBytes) return kept;
  const std::size_t keep = text::clip_bytes(kept, kScriptTextBytes).size();
  left_out += kept.size() - keep;
  kept.resize(keep);
  kept += kEllipsis;
  kept += " [" + std::to_string(left_out) + " more bytes of the masked text not kept]";
  return kept;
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
    FormMaker maker(value, secret);
    // Each form as a browser writes it into a download's name, after all the forms: a form that
    // such a name leaves as it is is claimed already.
    std::vector<std::pair<FormMaker::Made, FormRecipe>> named;
    secret_forms(maker.facts(), [&](const FormRecipe& recipe) {
      const FormMaker::Made made = maker.make(recipe);
      list.add(tables->candidates, made, recipe, secret);
      if (made.own_file_name) return;
      FormMaker::Made name = maker.file_name_form_of(made);
      // Only what the list reads is kept: a form made whole may be many MB.
      name.text.reset();
      name.unit_forms.reset();
      named.emplace_back(std::move(name), then(recipe, FormStep{FormTransform::FileName}));
    });
    for (const auto& [made, recipe] : named) list.add(tables->candidates, made, recipe, secret);
    LooseValue loose{.folded = loose_text(value), .borders = {}, .reversed_borders = {}, .secret = secret};
    if (loose.folded.size() >= kMinEncodedSecretBytes) {
      loose.borders = prefix_borders(loose.folded);
      loose.reversed_borders = prefix_borders(std::string(loose.folded.rbegin(), loose.folded.rend()));
      tables->loose.push_back(std::move(loose));
    }
  }
  std::stable_sort(tables->candidates.begin(), tables->candidates.end(),
                   [](const Candidate& left, const Candidate& right) { return left.length > right.length; });
  if (!tables->candidates.empty()) tables_ = std::move(tables);
}

bool SecretMask::empty() const { return tables_ == nullptr; }

std::size_t SecretMask::builds_for_test() { return secret_mask_builds; }

std::string SecretMask::mask(std::string_view text, TextEnd end, TextStart start) const {
  std::size_t work = 0;
  return masked_text(text, end, start, work);
}

std::string SecretMask::mask_counting_for_test(std::string_view text, std::size_t& work, TextEnd end,
                                               TextStart start) const {
  return masked_text(text, end, start, work);
}

std::string SecretMask::mask(const CutText& text, TextEnd end) const {
  if (!cuts_in_order(text.cuts, text.text.size())) return mask(text.text, end);
  const std::string_view whole = text.text;
  std::string masked;
  std::size_t from = 0;
  TextStart start = TextStart::Whole;
  for (const TextCut& cut : text.cuts) {
    masked += mask(whole.substr(from, cut.at - from), TextEnd::Cut, start);
    masked += whole.substr(cut.at, cut.mark_bytes);
    from = cut.at + cut.mark_bytes;
    start = TextStart::Cut;
  }
  masked += mask(whole.substr(from), end, start);
  return masked;
}

std::string SecretMask::masked_text(std::string_view text, TextEnd end, TextStart start,
                                    std::size_t& work) const {
  std::string result(text);
  if (empty()) return result;
  const bool cut = end != TextEnd::Whole || start == TextStart::Cut;
  if ((end == TextEnd::Cut || start == TextStart::Cut) && !text.empty()) {
    for (std::size_t secret = 0; secret < tables_->values.size(); ++secret) {
      const std::string& value = tables_->values[secret];
      if (value.size() <= text.size()) continue;
      const auto inside = std::search(value.begin(), value.end(),
                                      std::boyer_moore_horspool_searcher(text.begin(), text.end()));
      work += text.size() + static_cast<std::size_t>(inside - value.begin());
      if (inside != value.end()) return tables_->placeholders[secret];
    }
  }
  for (const Candidate& candidate : tables_->candidates) {
    // A form longer than the text cannot occur in it: a long secret costs nothing in short texts.
    if (candidate.length > result.size()) continue;
    replace_all(result, candidate, tables_->values[candidate.secret], tables_->placeholders[candidate.secret],
                work);
  }
  for (const LooseValue& loose : tables_->loose) {
    if (loose.folded.size() > result.size()) continue;
    replace_loose(result, loose, tables_->placeholders[loose.secret], work);
  }
  if (!cut) return result;
  // A cut end is masked as the longest start of a form that it shows, and a cut start as the longest
  // end: a long form that shows one byte there must not win over a short one that shows more.
  const auto longest = [&](auto&& candidate_overlap, auto&& loose_overlap) {
    std::pair<std::size_t, std::uint32_t> best{0, 0};
    for (const Candidate& candidate : tables_->candidates) {
      const std::size_t overlap = candidate_overlap(candidate);
      if (overlap > best.first) best = {overlap, candidate.secret};
    }
    for (const LooseValue& loose : tables_->loose) {
      const std::size_t overlap = loose_overlap(loose);
      if (overlap > best.first) best = {overlap, loose.secret};
    }
    return best;
  };
  if (end != TextEnd::Whole) {
    const auto [overlap, secret] =
        longest([&](const Candidate& candidate) { return end_overlap(result, candidate, work); },
                [&](const LooseValue& loose) { return loose_end_overlap(result, loose, work); });
    if (masks_end(end, overlap))
      result.replace(result.size() - overlap, overlap, tables_->placeholders[secret]);
  }
  if (start == TextStart::Cut) {
    const auto [overlap, secret] =
        longest([&](const Candidate& candidate) { return start_overlap(result, candidate, work); },
                [&](const LooseValue& loose) { return loose_start_overlap(result, loose, work); });
    if (overlap > 0) result.replace(0, overlap, tables_->placeholders[secret]);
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

namespace {

// A text of the accessibility tree that is only that: { role: "text", name }.
bool is_text_node(const json::Value& node) {
  if (!node.is_object() || node.size() != 2) return false;
  const auto role = node.find("role");
  const auto name = node.find("name");
  return role != node.end() && *role == "text" && name != node.end() && name->is_string();
}

const std::string& text_of(const json::Value& node) {
  return node.find("name")->get_ref<const std::string&>();
}

// The text that a node shows among its siblings: a text's, or the name of an element that stands
// in a line of text (a link, a button); none for a node without a name.
const std::string* shown_text(const json::Value& node) {
  if (!node.is_object()) return nullptr;
  const auto name = node.find("name");
  return name != node.end() && name->is_string() ? &name->get_ref<const std::string&>() : nullptr;
}

// The roles whose value is what was typed, which the field's maxlength may have cut.
bool is_typed_field(const json::Value& node) {
  const auto role = node.find("role");
  return role != node.end() && (*role == "textbox" || *role == "searchbox" || *role == "combobox");
}

// The end of a text cut at `limit` by the browser, or at `end` by its place among its siblings.
TextEnd either_end(std::string_view text, std::size_t limit, TextEnd end) {
  const TextEnd at_limit = end_at_limit(text, limit);
  if (at_limit == TextEnd::Cut || end == TextEnd::Cut) return TextEnd::Cut;
  return end;
}

}  // namespace

void SecretMask::mask_accessibility_children(json::Value& children, MemberNames names, TextEnd end,
                                             TextStart start) const {
  const std::size_t count = children.size();
  // Each child's ends: the outer ones from the parent, and an inner one where a secret lies across
  // a text and an element beside it (a link, a button) that the page shows as one line.
  std::vector<TextEnd> ends(count, TextEnd::Whole);
  std::vector<TextStart> starts(count, TextStart::Whole);
  if (count > 0) {
    ends[count - 1] = end;
    starts[0] = start;
  }
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first;
    bool mixed = false;
    for (; last < count && shown_text(children[last]) != nullptr; ++last)
      mixed = mixed || !is_text_node(children[last]);
    if (last - first >= 2 && mixed) {
      std::string joined;
      std::string apart;
      for (std::size_t index = first; index < last; ++index) {
        joined += *shown_text(children[index]);
        apart += mask(*shown_text(children[index]));
      }
      if (mask(joined) != apart) {
        for (std::size_t index = first; index < last; ++index) {
          if (index > first) starts[index] = TextStart::Cut;
          if (index + 1 < last) ends[index] = TextEnd::Cut;
        }
      }
      // The texts alone, as a name that the browser joins from two labels with a field between.
      std::vector<std::size_t> texts;
      std::string texts_joined;
      std::string texts_apart;
      for (std::size_t index = first; index < last; ++index) {
        if (!is_text_node(children[index])) continue;
        texts.push_back(index);
        texts_joined += text_of(children[index]);
        texts_apart += mask(text_of(children[index]));
      }
      if (texts.size() >= 2 && mask(texts_joined) != texts_apart) {
        for (std::size_t at = 0; at < texts.size(); ++at) {
          if (at > 0) starts[texts[at]] = TextStart::Cut;
          if (at + 1 < texts.size()) ends[texts[at]] = TextEnd::Cut;
        }
      }
    }
    first = std::max(last, first + 1);
  }
  json::Value masked = json::Value::array();
  for (std::size_t first = 0; first < count;) {
    if (!is_text_node(children[first])) {
      mask_accessibility_node(children[first], names, ends[first], starts[first]);
      masked.push_back(std::move(children[first]));
      ++first;
      continue;
    }
    // Texts side by side are one text in pieces: the browser splits a field's text every 8,192
    // characters, and a page may write a text in parts. A secret across two pieces is in neither.
    std::size_t last = first;
    std::string joined;
    std::vector<std::string> apart;
    for (; last < count && is_text_node(children[last]); ++last) {
      const std::string& text = text_of(children[last]);
      joined += text;
      apart.push_back(mask(text, either_end(text, kAccessibilityTextChars, ends[last]), starts[last]));
    }
    const std::string whole =
        mask(joined, either_end(text_of(children[last - 1]), kAccessibilityTextChars, ends[last - 1]),
             starts[first]);
    std::string rejoined;
    for (const std::string& piece : apart) rejoined += piece;
    if (rejoined != whole) {
      // Only as one text is the secret masked: the pieces become that text.
      masked.push_back(json::Value{{"role", "text"}, {"name", whole}});
    } else {
      for (std::string& piece : apart)
        masked.push_back(json::Value{{"role", "text"}, {"name", std::move(piece)}});
    }
    first = last;
  }
  children = std::move(masked);
}

void SecretMask::mask_accessibility_tree(json::Value& tree, MemberNames names) const {
  if (empty()) return;
  if (tree.is_array()) {
    mask_accessibility_children(tree, names, TextEnd::Whole, TextStart::Whole);
    return;
  }
  mask_accessibility_node(tree, names, TextEnd::Whole, TextStart::Whole);
}

void SecretMask::mask_accessibility_node(json::Value& node, MemberNames names, TextEnd end,
                                         TextStart start) const {
  if (!node.is_object()) {
    mask_value(node, names);
    return;
  }
  // What was typed into a field may have been cut by the field's own bound, without a sign.
  const bool typed = is_typed_field(node);
  const TextEnd typed_end = typed ? TextEnd::MayBeCut : TextEnd::Whole;
  json::Value masked = json::Value::object();
  for (auto& [name, member] : node.get_ref<json::Value::object_t&>()) {
    if (member.is_string() && (name == "name" || name == "value" || name == "url")) {
      const std::string& text = member.get_ref<const std::string&>();
      if (name == "name") {
        member = mask(text, either_end(text, kAccessibilityTextChars, end), start);
      } else {
        member = mask(
            text, either_end(text, kAccessibilityTextChars, name == "value" ? typed_end : TextEnd::Whole));
      }
    } else if (name == "children" && member.is_array()) {
      mask_accessibility_children(member, names, typed ? typed_end : end, start);
    } else if (name == "children") {
      mask_accessibility_tree(member, names);
    } else {
      mask_value(member, names);
    }
    masked[names == MemberNames::Masked ? mask(name) : name] = std::move(member);
  }
  node = std::move(masked);
}

void SecretMask::mask_page_location(json::Value& location, std::size_t page_title_chars,
                                    MemberNames names) const {
  if (empty()) return;
  if (!location.is_object()) {
    mask_value(location, names);
    return;
  }
  const auto mask_title = [&](json::Value& title, std::size_t limit) {
    const std::string& text = title.get_ref<const std::string&>();
    title = mask(text, end_at_limit(text, limit));
  };
  json::Value masked = json::Value::object();
  for (auto& [name, member] : location.get_ref<json::Value::object_t&>()) {
    if (name == "title" && member.is_string()) {
      mask_title(member, page_title_chars);
    } else if (name == "tree") {
      mask_accessibility_tree(member, names);
    } else if (name == "pages" && member.is_array()) {
      for (auto& page : member) {
        if (!page.is_object()) {
          mask_value(page, names);
          continue;
        }
        json::Value described = json::Value::object();
        for (auto& [key, each] : page.get_ref<json::Value::object_t&>()) {
          if (key == "title" && each.is_string()) {
            mask_title(each, kBrowserTitleChars);
          } else {
            mask_value(each, names);
          }
          described[names == MemberNames::Masked ? mask(key) : key] = std::move(each);
        }
        page = std::move(described);
      }
    } else {
      mask_value(member, names);
    }
    masked[names == MemberNames::Masked ? mask(name) : name] = std::move(member);
  }
  location = std::move(masked);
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
