#include "runner/calls/run_helpers.h"

#include "base/text/utf8.h"

namespace tav::runner {

std::optional<KeyDefinition> key_for_char(char32_t c) {
  if (c == U'\t') return key_table("Tab");
  if (c == U'\n' || c == U'\r') return key_table("Enter");
  if (c == U' ') return key_table("Space");
  const auto key = printable_key(c);
  if (!key) return std::nullopt;
  std::string text;
  text::append_utf8(text, c);
  return KeyDefinition{.key = text,
                       .code = std::string(key->code),
                       .text = text,
                       .windows_virtual_key_code = key->windows_virtual_key_code,
                       .modifiers = key->needs_shift ? kModifierShift : 0};
}

bool browser_alive(const CdpConnection& connection) { return !connection.is_closed(); }

}  // namespace tav::runner
