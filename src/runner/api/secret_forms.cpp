#include "runner/api/internal/secret_forms.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/encoding.h"
#include "base/text/utf8.h"
#include "runner/api/internal/secret_views.h"

namespace tav::runner::api::internal {
namespace {

// Secrets shorter than this have no base64 texts: those of a value of one to three bytes are a few
// characters that occur in unrelated text by chance.
constexpr std::size_t kMinEncodedSecretBytes = 4;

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

std::string url_safe_alphabet(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// The base64 texts of `bytes`: the whole encoding, the encoding without its padding, and the
// characters that `bytes` alone decide when they begin at each offset of a 3-byte group, for
// `bytes` inside a longer encoded text (the password of "user:password"). The characters at either
// end that share bits with the unrelated bytes around them are left out, so that nothing but the
// secret is masked.
std::vector<std::string> base64_texts(std::string_view bytes) {
  std::vector<std::string> texts;
  std::string whole = base64_encode(bytes);
  std::string unpadded = whole.substr(0, std::min(whole.size(), whole.find('=')));
  texts.push_back(std::move(whole));
  texts.push_back(std::move(unpadded));
  for (std::size_t offset = 0; offset < 3; ++offset) {
    const std::string encoded = base64_encode(std::string(offset, '\0') + std::string(bytes));
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + bytes.size()) / 6;
    texts.push_back(encoded.substr(first, end - first));
  }
  return texts;
}

void add_pattern(std::string bytes, std::uint32_t secret, PatternKind kind,
                 std::unordered_set<std::string>& taken, std::vector<SecretPattern>& patterns) {
  if (bytes.empty() || taken.contains(bytes)) return;
  taken.insert(bytes);
  patterns.push_back(SecretPattern{.bytes = std::move(bytes), .secret = secret, .kind = kind});
}

}  // namespace

std::size_t shown_chars(const SecretPattern& pattern, std::size_t from, std::size_t to) {
  if (pattern.kind == PatternKind::Base64) return to - from;
  std::size_t chars = 0;
  for (std::size_t at = from; at < to; ++at) {
    if ((static_cast<unsigned char>(pattern.bytes[at]) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

void add_secret_patterns(std::string_view value, std::uint32_t secret, TakenPatterns& taken,
                         std::vector<SecretPattern>& exact, std::vector<SecretPattern>& loose) {
  add_pattern(collapsed_spaces(value), secret, PatternKind::Value, taken.exact, exact);
  if (value.size() >= kMinEncodedSecretBytes) {
    std::vector<std::string> sources{std::string(value)};
    if (auto latin1 = latin1_bytes(value)) sources.push_back(std::move(*latin1));
    for (const std::string& source : sources) {
      for (std::string& text : base64_texts(source)) {
        std::string url_safe = url_safe_alphabet(text);
        add_pattern(std::move(text), secret, PatternKind::Base64, taken.exact, exact);
        add_pattern(std::move(url_safe), secret, PatternKind::Base64, taken.exact, exact);
      }
    }
  }
  LooseKey key = loose_key(value);
  if (key.shown_chars >= kMinLooseChars)
    add_pattern(std::move(key.key), secret, PatternKind::Loose, taken.loose, loose);
}

}  // namespace tav::runner::api::internal
