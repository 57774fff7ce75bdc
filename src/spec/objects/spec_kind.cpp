/*
 * Converts between kinds and their names by position in `kSpecKindNames`; a text that matches no
 * entry exactly fails with a message quoting it.
 */
#include "spec/objects/spec_kind.h"

#include <cstddef>

#include "base/text/quote.h"

namespace tav::spec {

std::string_view spec_kind_name(SpecKind kind) { return kSpecKindNames[static_cast<std::size_t>(kind)]; }

Result<SpecKind> spec_kind_from_str(std::string_view text) {
  for (std::size_t index = 0; index < kSpecKindNames.size(); ++index) {
    if (kSpecKindNames[index] == text) return static_cast<SpecKind>(index);
  }
  return make_error("unknown SpecKind {}", text::quoted(text));
}

}  // namespace tav::spec
