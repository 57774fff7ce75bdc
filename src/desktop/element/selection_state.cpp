/*
 * Reads selection state, letting the SelectionItem pattern decide alone when present: an
 * unreadable property then means not selected, without consulting the state bits.
 */
#include "desktop/element/selection_state.h"

namespace tav::desktop::uia {

std::uint32_t legacy_state(const UiElement& element) {
  return static_cast<std::uint32_t>(current_int(element, property::kLegacyState).value_or(0));
}

bool is_selected(const UiElement& element) {
  if (element.has_pattern(pattern::kSelectionItem)) {
    return current_bool(element, property::kIsSelected).value_or(false);
  }
  return (legacy_state(element) & kStateSelected) != 0;
}

}  // namespace tav::desktop::uia
