#include "platform/tray_window.h"

#include "base/text/utf8.h"

namespace tav::platform {

std::u16string tooltip_units(const std::string& tooltip) {
  std::u16string units;
  for (const char32_t c : text::decode_utf8(tooltip)) {
    if (c > 0xFFFF) {
      const char32_t offset = c - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    if (units.size() >= kTooltipUnits) break;
  }
  if (units.size() > kTooltipUnits) units.resize(kTooltipUnits);
  return units;
}

}  // namespace tav::platform
