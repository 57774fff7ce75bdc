/*
 * Turns outside text into one quoted log value, cut when long.
 */
#include "agent/wire/logged_text.h"

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::agent::wire {

std::string logged_text(std::string_view text) {
  // The clip counts characters, the note bytes; equal sizes mean nothing was cut.
  const std::string_view kept = text::clip_chars(text, kLoggedTextChars);
  if (kept.size() == text.size()) return text::quoted(text);
  return fmt::format("{} ({} bytes in all)", text::quoted(kept), text.size());
}

}  // namespace tav::agent::wire
