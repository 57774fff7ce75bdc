/*
 * Answers yes-or-no questions about a single text or JSON value; nothing is stored or reported
 * here, so the calling rule turns a refusal into its own finding.
 */
#include "spec/rules/value_rules.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "spec/rules/param_value.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxIdentifierBytes = 63;

bool value_is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool has_white_space(std::string_view text) {
  // Steps by decoded length, so a character of several bytes is tested once; a sequence that does
  // not decode is stepped over and does not count as white space.
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    if (decoded.valid && text::is_white_space(decoded.value)) return true;
    position += decoded.length;
  }
  return false;
}

bool is_printable_text(std::string_view text, std::size_t max_chars) {
  return !text::trim_white_space(text).empty() && text::count_chars(text) <= max_chars &&
         !has_control_char(text);
}

bool is_script_identifier(std::string_view text) {
  // The empty test must come first, since front() below needs a character.
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  if (!value_is_ascii_letter(text.front()) && text.front() != '_' && text.front() != '$') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return value_is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

bool is_param_value(const json::Value& value) {
  if (is_scalar_value(value)) return true;
  // all_of holds for an empty list, so [] passes.
  return value.is_array() && std::all_of(value.begin(), value.end(), is_scalar_value);
}

}  // namespace tav::spec
