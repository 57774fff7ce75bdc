#include "runner/calls/run_helpers.h"

#include "base/text/utf8.h"

namespace tav::runner {
namespace {

constexpr std::size_t kMaxSlugChars = 48;

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string name_slug(std::string_view text) {
  std::string slug;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (is_ascii_letter(c)) {
      slug += static_cast<char>(c | 0x20);
    } else if (is_ascii_digit(c)) {
      slug += static_cast<char>(c);
    } else {
      // One dash per character, not per byte: skip a multi-byte character's continuation bytes.
      while (at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) ++at;
      if (slug.empty() || slug.back() != '-') slug += '-';
    }
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "step";
  slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.size() > kMaxSlugChars) slug.resize(kMaxSlugChars);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "step" : slug;
}

std::optional<KeyStroke> key_for_char(char32_t c) {
  const auto named = [](std::string_view name) -> std::optional<KeyStroke> {
    const auto key = key_table(name);
    if (!key) return std::nullopt;
    return KeyStroke{key->key, key->code, key->text.value_or(""), key->windows_virtual_key_code, key->modifiers};
  };
  if (c == U'\t') return named("Tab");
  if (c == U'\n' || c == U'\r') return named("Enter");
  if (c == U' ') return named("Space");
  const auto key = printable_key(c);
  if (!key) return std::nullopt;
  std::string text;
  text::append_utf8(text, c);
  return KeyStroke{text, std::string(key->code), text, key->windows_virtual_key_code,
                   key->needs_shift ? kModifierShift : 0};
}

bool browser_alive(const CdpConnection& connection) { return !connection.is_closed(); }

}  // namespace tav::runner
