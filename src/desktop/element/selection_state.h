// Whether an element is selected: its SelectionItem pattern when it has one, else the "selected"
// bit of its accessible state.
#pragma once

#include <cstdint>

#include "desktop/element/automation.h"

namespace tav::desktop::uia {

inline constexpr std::uint32_t kStateSelected = 0x2;
inline constexpr std::uint32_t kStateMultiSelectable = 0x01000000;
inline constexpr std::uint32_t kStateExtSelectable = 0x02000000;

// The LegacyIAccessible state bits; 0 without the pattern or when the state cannot be read.
std::uint32_t legacy_state(const UiElement& element);

bool is_selected(const UiElement& element);

}  // namespace tav::desktop::uia
