/*
 * Renders script messages and compares texts, folding white space through
 * `text::normalize_whitespace` in both jobs.
 */
#include "runner/api/message_text.h"

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner::api {

std::string quoted_list(std::span<const std::string> texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ", ";
    out += text::quoted(text);
  }
  return out + "]";
}

std::string truncate_text(std::string_view text, std::size_t max_chars) {
  std::string normalized = text::normalize_whitespace(text);
  // The limit counts folded characters, and the "…" comes on top of it: with 3, "a  bcd" folds to
  // "a bcd" and gives "a b…".
  const std::string_view kept = text::clip_chars(normalized, max_chars);
  if (kept.size() == normalized.size()) return normalized;
  normalized.resize(kept.size());
  return normalized + "\u2026";
}

bool texts_match(std::string_view actual, std::string_view expected, bool exact) {
  if (exact) return text::normalize_whitespace(actual) == text::normalize_whitespace(expected);
  // An empty `expected` is found at once here, so without `exact` it matches every text.
  if (actual.find(expected) != std::string_view::npos) return true;
  const std::string folded_expected = text::normalize_whitespace(expected);
  if (folded_expected.empty()) return false;  // white space only, and not found as it is
  return text::normalize_whitespace(actual).find(folded_expected) != std::string::npos;
}

}  // namespace tav::runner::api
