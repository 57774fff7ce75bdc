#include "runner/api/evidence_text.h"

#include <algorithm>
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

enum class Space { Plus, Percent20 };

// `value` with every byte for which `escaped` holds written as "%XX" (upper-case hex), and a space,
// when it is escaped, as "+" or "%20".
template <typename Escaped>
std::string percent_encoded(std::string_view value, Escaped escaped, Space space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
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
      value,
      [](unsigned char byte) {
        return !is_ascii_alphanumeric(byte) &&
               std::string_view("-_.!~*'()").find(static_cast<char>(byte)) == std::string_view::npos;
      },
      Space::Percent20);
}

// As a browser writes `value` typed into the query of an http(s) URL: controls, the space, `"#<>'`
// and every byte from 0x7F are escaped; "&", "+", "/", "=" and "%" stay.
std::string url_query_encoded(std::string_view value) {
  return percent_encoded(
      value,
      [](unsigned char byte) {
        return byte <= ' ' || byte >= 0x7F ||
               std::string_view("\"#<>'").find(static_cast<char>(byte)) != std::string_view::npos;
      },
      Space::Percent20);
}

// As a browser writes `value` typed into the path of a URL: the query's set without "'", with
// "?`{}".
std::string url_path_encoded(std::string_view value) {
  return percent_encoded(
      value,
      [](unsigned char byte) {
        return byte <= ' ' || byte >= 0x7F ||
               std::string_view("\"#<>?`{}").find(static_cast<char>(byte)) != std::string_view::npos;
      },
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
    if (low >= 0 && (byte >= 0x80 || is_ascii_alphanumeric(byte) ||
                     std::string_view("-_~ \"<>").find(static_cast<char>(byte)) != std::string_view::npos)) {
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
std::string json_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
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
  escaped.reserve(text.size() * 2);
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    if (!decoded.valid) return std::nullopt;
    if (!escapes_as_unicode(decoded.value, escapes)) {
      escaped += json_escaped(text.substr(position, decoded.length));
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
    if (byte < 0x20 || byte == 0x7F || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
      c = '_';
  }
  return text;
}

std::string url_safe_alphabet(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The base64 texts that give `bytes` away, in the standard and the URL-safe alphabet: the whole
// encoding with and without its padding, and, for `bytes` inside a longer encoded text (the
// password of "user:password"), the characters that `bytes` alone decide when they begin at each
// of the three offsets of a 3-byte group. The characters at either end that share bits with the
// unrelated bytes around them are left out, so that nothing but the secret is masked.
std::vector<std::string> base64_forms(std::string_view bytes) {
  std::vector<std::string> forms;
  const std::string whole = base64_encode(bytes);
  forms.push_back(whole);
  forms.push_back(whole.substr(0, whole.find('=')));
  for (std::size_t offset = 0; offset < 3; ++offset) {
    const std::string encoded = base64_encode(std::string(offset, '\0') + std::string(bytes));
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + bytes.size()) / 6;
    forms.push_back(encoded.substr(first, end - first));
  }
  const std::size_t standard = forms.size();
  for (std::size_t index = 0; index < standard; ++index) forms.push_back(url_safe_alphabet(forms[index]));
  return forms;
}

// Every text that gives the secret `value` away, the value itself first: the value, its
// form-urlencoded form ('a b/c' -> 'a+b%2Fc') and that form with "%20" for "+" ('a%20b%2Fc'); for a
// value of at least 4 bytes also its JSON string text (as JSON.stringify escapes it) and that text
// escaped once more, each of the three as encodeURIComponent, a URL's query and a URL's path carry it
// (and as a browser shows each of those) and form-urlencoded, the value percent-encoded twice by any
// two of those encoders, every percent-encoded form with upper-case and with lower-case hex; its JSON
// string text with "\u" escapes of the non-ASCII characters, of the HTML-sensitive ones, of both or of
// every character (either case of hex); and its base64 texts in the standard and the URL-safe alphabet
// (of its UTF-8 bytes and, as btoa encodes it, of its Latin-1 bytes): whole, and the pieces that its
// bytes alone decide inside a longer encoded text; and each of these as a browser writes it into a
// file name.
std::vector<std::string> secret_forms(const std::string& value) {
  const std::string form = form_urlencoded(value, Space::Plus);
  std::vector<std::string> forms = {value, form, form_urlencoded(value, Space::Percent20)};
  if (value.size() < kMinEncodedSecretBytes) return forms;
  // The percent-encodings of a text: form-urlencoded (with "+" and with "%20"), as
  // encodeURIComponent, a URL's query and a URL's path carry it.
  const auto percent_forms = [](const std::string& text) {
    return std::vector<std::string>{form_urlencoded(text, Space::Plus),
                                    form_urlencoded(text, Space::Percent20), uri_component(text),
                                    url_query_encoded(text), url_path_encoded(text)};
  };
  // Each as it is and with lower-case hex.
  const auto push_percent_form = [&forms](std::string encoded) {
    forms.push_back(lower_case_escapes(encoded));
    forms.push_back(std::move(encoded));
  };
  // The value, its JSON string text and that text escaped once more inside another JSON text, each
  // as it is and as URLs carry it (and as a browser shows those).
  const std::string json = json_escaped(value);
  for (const std::string& text : {value, json, json_escaped(json)}) {
    forms.push_back(text);
    for (std::string& encoded : percent_forms(text)) {
      forms.push_back(url_display_form(encoded));
      push_percent_form(std::move(encoded));
    }
  }
  // The value percent-encoded twice ("<" as "%253C"), by any two of the encoders.
  for (const std::string& once : percent_forms(value)) {
    for (const std::string& inner : {once, lower_case_escapes(once)}) {
      for (std::string& twice : percent_forms(inner)) push_percent_form(std::move(twice));
    }
  }
  // Its JSON string text as writers that spell more characters as "\uXXXX" write it, in either case
  // of hex.
  for (const UnicodeEscapes escapes : {UnicodeEscapes::NonAscii, UnicodeEscapes::HtmlSensitive,
                                       UnicodeEscapes::HtmlSensitiveAndNonAscii, UnicodeEscapes::Every}) {
    for (const HexCase hex_case : {HexCase::Lower, HexCase::Upper}) {
      if (auto escaped = json_unicode_escaped(value, escapes, hex_case)) forms.push_back(std::move(*escaped));
    }
  }
  std::vector<std::string> encoded = base64_forms(value);
  if (const auto latin1 = latin1_bytes(value)) {
    for (std::string& text : base64_forms(*latin1)) encoded.push_back(std::move(text));
  }
  for (std::string& text : encoded) forms.push_back(std::move(text));
  // A download's name: the texts above as a browser writes them into a file name.
  const std::size_t named = forms.size();
  for (std::size_t index = 0; index < named; ++index) forms.push_back(file_name_form(forms[index]));
  return forms;
}

// For each prefix of `pattern`, the length of its longest proper prefix that is also its suffix:
// where a search goes on after a mismatch without looking at any byte of the text again.
std::vector<std::size_t> prefix_borders(std::string_view pattern) {
  std::vector<std::size_t> borders(pattern.size(), 0);
  std::size_t border = 0;
  for (std::size_t at = 1; at < pattern.size(); ++at) {
    while (border > 0 && pattern[at] != pattern[border]) border = borders[border - 1];
    if (pattern[at] == pattern[border]) ++border;
    borders[at] = border;
  }
  return borders;
}

// `text` with every occurrence of `from`, found left to right without overlap, replaced by `to`.
// A Knuth-Morris-Pratt search (`borders` are `from`'s, from `prefix_borders`): each byte of the text
// is passed at most twice, whatever the text and the pattern, where a plain search compares up to
// the pattern's length at each byte. `work` counts the steps.
void replace_all(std::string& text, std::string_view from, const std::vector<std::size_t>& borders,
                 std::string_view to, std::size_t& work) {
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
  // A secret has some hundreds of forms, many of them alike.
  std::unordered_set<std::string> taken;
  for (const auto& [name, value] : values) {
    if (value.empty()) continue;
    for (std::string& text : secret_forms(value)) {
      if (text.empty() || !taken.insert(text).second) continue;
      std::vector<std::size_t> borders = prefix_borders(text);
      candidates_.push_back(Candidate{std::move(text), std::move(borders), "<secret:" + name + ">"});
    }
  }
  std::stable_sort(candidates_.begin(), candidates_.end(), [](const Candidate& left, const Candidate& right) {
    return left.text.size() > right.text.size();
  });
}

std::string SecretMask::mask(std::string_view text) const {
  std::size_t work = 0;
  return masked_text(text, work);
}

std::string SecretMask::mask_counting_for_test(std::string_view text, std::size_t& work) const {
  return masked_text(text, work);
}

std::string SecretMask::masked_text(std::string_view text, std::size_t& work) const {
  std::string result(text);
  for (const Candidate& candidate : candidates_) {
    replace_all(result, candidate.text, candidate.borders, candidate.placeholder, work);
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
  const SecretMask mask(secrets);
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
