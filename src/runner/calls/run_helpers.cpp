/*
 * Maps a character to the key press that types it, and tells whether a browser's connection is
 * still open.
 */
#include "runner/calls/run_helpers.h"

#include "base/text/utf8.h"

namespace tav::runner::calls {

std::optional<input::KeyDefinition> key_for_char(char32_t c) {
  if (c == U'\t') return input::key_table("Tab");
  if (c == U'\n' || c == U'\r') return input::key_table("Enter");
  if (c == U' ') return input::key_table("Space");
  const auto key = input::printable_key(c);
  if (!key) return std::nullopt;
  std::string text;
  text::append_utf8(text, c);
  // The character itself serves as both `key` and `text`; the table adds the code, the key number
  // and whether Shift is held.
  return input::KeyDefinition{.key = text,
                              .code = std::string(key->code),
                              .text = text,
                              .windows_virtual_key_code = key->windows_virtual_key_code,
                              .modifiers = key->needs_shift ? input::kModifierShift : 0};
}

bool browser_alive(const cdp::CdpConnection& connection) { return !connection.is_closed(); }

}  // namespace tav::runner::calls
