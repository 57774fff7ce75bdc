#include "spec/objects/quoted_char.h"

#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::spec {

std::string quoted_char(char32_t c) {
  if (c == U'\'') return "'\\''";
  if (c == U'"') return "'\"'";
  std::string utf8;
  text::append_utf8(utf8, c);
  const std::string inner = text::quoted(utf8);  // the escapes of a text, between double quotes
  return "'" + inner.substr(1, inner.size() - 2) + "'";
}

}  // namespace tav::spec
