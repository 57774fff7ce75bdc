/*
 * Secret names are handed to the core's object-name rule, so the two cannot drift apart; the other
 * tests walk the text here, slugs by byte and label values by decoded character.
 */
#include "spec/rules/names.h"

#include "base/text/utf8.h"
#include "core/spec_kind.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxTeamSlugBytes = 63;
constexpr std::size_t kMaxLabelValueChars = 256;

constexpr bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_secret_name(std::string_view text) { return core::is_valid_name(core::SpecKind::Secret, text); }

bool is_team_slug(std::string_view text) {
  if (text.empty() || text.size() > kMaxTeamSlugBytes || !is_lower_alnum(text.front())) return false;
  for (char c : text) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_label_value(std::string_view text) {
  std::size_t chars = 0;
  // Advancing by the decoded length counts a multi-byte character once: 256 characters of two
  // bytes each pass, though they take 512 bytes.
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    position += decoded.length;
    if (++chars > kMaxLabelValueChars) return false;
    if (is_control_char(decoded.value)) return false;
  }
  return true;
}

}  // namespace tav::spec
