#include "runner/api/internal/secret_forms.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/encoding.h"
#include "base/text/utf8.h"

extern "C" {
#include <libunicode.h>
}

namespace tav::runner::api::internal {
namespace {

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

// The ways a page writes a text into its HTML: the five characters that its markup must not hold
// raw as entities ("&amp;", "&lt;", "&gt;", "&quot;", "&#39;"), or as decimal or hexadecimal
// references (either case of hex); the entities with every character beyond ASCII as a decimal or
// a hexadecimal reference; or every character as a decimal or a hexadecimal reference.
enum class HtmlEscapes : std::uint8_t {
  Entities,
  Decimal,
  LowerHex,
  UpperHex,
  EntitiesAndDecimal,
  EntitiesAndHex,
  EveryDecimal,
  EveryHex,
};
constexpr std::uint8_t kHtmlEscapeKinds = 8;
constexpr ByteSet kHtmlEscaped("&<>\"'");

void append_numeric_reference(std::string& out, char32_t c, bool hex, bool upper) {
  out += hex ? "&#x" : "&#";
  if (!hex) {
    out += std::to_string(static_cast<std::uint32_t>(c));
  } else {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string reversed;
    for (std::uint32_t rest = c; rest > 0 || reversed.empty(); rest >>= 4) reversed += digits[rest & 0xF];
    out.append(reversed.rbegin(), reversed.rend());
  }
  out += ';';
}

// `text` as a page writes it into its HTML (`escapes`); none for a text that is not UTF-8.
std::optional<std::string> html_escaped(std::string_view text, HtmlEscapes escapes) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 4);
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    if (!decoded.valid) return std::nullopt;
    const char32_t c = decoded.value;
    const bool special = c < 0x80 && kHtmlEscaped.has(static_cast<unsigned char>(c));
    switch (escapes) {
      case HtmlEscapes::EveryDecimal:
      case HtmlEscapes::EveryHex:
        append_numeric_reference(escaped, c, escapes == HtmlEscapes::EveryHex, false);
        break;
      case HtmlEscapes::Decimal:
      case HtmlEscapes::LowerHex:
      case HtmlEscapes::UpperHex:
        if (special) {
          append_numeric_reference(escaped, c, escapes != HtmlEscapes::Decimal,
                                   escapes == HtmlEscapes::UpperHex);
        } else {
          escaped.append(text.substr(position, decoded.length));
        }
        break;
      case HtmlEscapes::Entities:
      case HtmlEscapes::EntitiesAndDecimal:
      case HtmlEscapes::EntitiesAndHex:
        if (c == '&') {
          escaped += "&amp;";
        } else if (c == '<') {
          escaped += "&lt;";
        } else if (c == '>') {
          escaped += "&gt;";
        } else if (c == '"') {
          escaped += "&quot;";
        } else if (c == '\'') {
          escaped += "&#39;";
        } else if (c >= 0x80 && escapes != HtmlEscapes::Entities) {
          append_numeric_reference(escaped, c, escapes == HtmlEscapes::EntitiesAndHex, false);
        } else {
          escaped.append(text.substr(position, decoded.length));
        }
        break;
    }
    position += decoded.length;
  }
  return escaped;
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
    case FormTransform::Html:
      return html_escaped(text, static_cast<HtmlEscapes>(step.variant));
  }
  return std::nullopt;
}

// `recipe` with one step more.
FormRecipe then(FormRecipe recipe, FormStep step) {
  assert(recipe.count < FormRecipe::kMaxSteps);
  recipe.steps[recipe.count++] = step;
  return recipe;
}

// What decides which steps apply to a value: a "\u" form needs UTF-8, a Latin-1 one characters
// below U+0100 with one beyond ASCII; the URL forms that drop or turn characters, one of those.
struct ValueFacts {
  std::size_t size = 0;
  bool utf8 = false;
  bool latin1 = false;
  bool url_spaces = false;
  bool backslash = false;
  bool html_special = false;
  bool non_ascii = false;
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
// text; and its HTML forms (`HtmlEscapes`). The texts as a browser writes them into a file name
// follow (`add_secret_forms`).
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
  // The value as a page writes it into its HTML (a field's value in the page's source), for the
  // escapes that change it.
  if (value.utf8) {
    for (std::uint8_t kind = 0; kind < kHtmlEscapeKinds; ++kind) {
      const auto escapes = static_cast<HtmlEscapes>(kind);
      const bool every = escapes == HtmlEscapes::EveryDecimal || escapes == HtmlEscapes::EveryHex;
      const bool beyond =
          escapes == HtmlEscapes::EntitiesAndDecimal || escapes == HtmlEscapes::EntitiesAndHex;
      if (every || (beyond ? value.non_ascii : value.html_special))
        take(then(plain, FormStep{FormTransform::Html, kind}));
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
    facts_.html_special = std::any_of(value.begin(), value.end(),
                                      [](char c) { return kHtmlEscaped.has(static_cast<unsigned char>(c)); });
    facts_.non_ascii =
        std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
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

void add_form(std::vector<SecretForm>& forms, TakenForms& taken, const FormMaker::Made& made,
              const FormRecipe& recipe, std::uint32_t secret) {
  if (made.length == 0 || !taken.keys.insert(made.key).second) return;
  SecretForm form{.head = made.head,
                  .head_borders = {},
                  .tail = made.tail,
                  .tail_borders = {},
                  .length = made.length,
                  .recipe = recipe,
                  .secret = secret};
  form.head_borders = prefix_borders(form.head);
  form.tail_borders = prefix_borders(std::string(form.tail.rbegin(), form.tail.rend()));
  forms.push_back(std::move(form));
}

// The code points of `text` (a byte that is not UTF-8 as itself), with `map` applied to each.
template <typename Map>
std::u32string mapped_code_points(std::string_view text, Map&& map) {
  std::u32string mapped;
  mapped.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    map(decoded.valid ? decoded.value : static_cast<char32_t>(static_cast<unsigned char>(text[position])),
        mapped);
    position += decoded.valid ? decoded.length : 1;
  }
  return mapped;
}

// `c` in upper (`conversion` 0) or lower case (1), as the browser's case mapping makes it of the
// character alone (the lower Greek sigma that it writes at a word's end folds as the other does).
void append_case_mapped(char32_t c, int conversion, std::u32string& out) {
  if (c < 0x80) {
    out += conversion == 0 && c >= 'a' && c <= 'z'   ? c - 'a' + 'A'
           : conversion == 1 && c >= 'A' && c <= 'Z' ? c - 'A' + 'a'
                                                     : c;
    return;
  }
  std::array<std::uint32_t, LRE_CC_RES_LEN_MAX> mapped{};
  const int count = lre_case_conv(mapped.data(), c, conversion);
  for (int index = 0; index < count; ++index)
    out += static_cast<char32_t>(mapped[static_cast<std::size_t>(index)]);
}

}  // namespace

// The form that `recipe` makes of `value` (whose steps all applied when the recipe was made).
std::string made_form(const FormRecipe& recipe, std::string_view value) {
  std::string text(value);
  for (std::size_t index = 0; index < recipe.count; ++index) text = *taken_on(text, recipe.steps[index]);
  return text;
}

void add_secret_forms(std::string_view value, std::uint32_t secret, TakenForms& taken,
                      std::vector<SecretForm>& forms) {
  FormMaker maker(value, secret);
  // Each form as a browser writes it into a download's name, after all the forms: a form that
  // such a name leaves as it is is claimed already.
  std::vector<std::pair<FormMaker::Made, FormRecipe>> named;
  secret_forms(maker.facts(), [&](const FormRecipe& recipe) {
    const FormMaker::Made made = maker.make(recipe);
    add_form(forms, taken, made, recipe, secret);
    if (made.own_file_name) return;
    FormMaker::Made name = maker.file_name_form_of(made);
    // Only what the list reads is kept: a form made whole may be many MB.
    name.text.reset();
    name.unit_forms.reset();
    named.emplace_back(std::move(name), then(recipe, FormStep{FormTransform::FileName}));
  });
  for (const auto& [made, recipe] : named) add_form(forms, taken, made, recipe, secret);
}

bool is_loose_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void append_folded(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out += c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    return;
  }
  std::array<std::uint32_t, LRE_CC_RES_LEN_MAX> folded{};
  const int count = lre_case_conv(folded.data(), c, 2);
  for (int index = 0; index < count; ++index)
    out += static_cast<char32_t>(folded[static_cast<std::size_t>(index)]);
}

std::vector<LooseForm> loose_forms(std::string_view value, std::uint32_t secret) {
  std::vector<LooseForm> loose;
  const std::u32string shown = mapped_code_points(value, [](char32_t c, std::u32string& out) {
    if (!is_loose_space(c)) out += c;
  });
  if (shown.size() < kMinLooseChars) return loose;
  std::u32string upper;
  std::u32string lower;
  for (const char32_t c : shown) {
    append_case_mapped(c, 0, upper);
    append_case_mapped(c, 1, lower);
  }
  for (const std::u32string* form :
       {&shown, static_cast<const std::u32string*>(&upper), static_cast<const std::u32string*>(&lower)}) {
    std::u32string folded;
    folded.reserve(form->size());
    for (const char32_t c : *form) append_folded(c, folded);
    if (std::any_of(loose.begin(), loose.end(),
                    [&](const LooseForm& taken) { return taken.folded == folded; }))
      continue;
    LooseForm made{.folded = std::move(folded), .borders = {}, .reversed_borders = {}, .secret = secret};
    made.borders = prefix_borders(made.folded);
    // An ASCII character that folds to the first, and every character beyond ASCII, which may.
    for (char32_t byte = 0; byte < 0x80; ++byte) {
      std::u32string one;
      append_folded(byte, one);
      made.first_bytes[byte] = one.front() == made.folded.front();
    }
    for (std::size_t byte = 0xC0; byte < 0x100; ++byte) made.first_bytes[byte] = true;
    made.reversed_borders = prefix_borders(std::u32string(made.folded.rbegin(), made.folded.rend()));
    loose.push_back(std::move(made));
  }
  return loose;
}

}  // namespace tav::runner::api::internal
