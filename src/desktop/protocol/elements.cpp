#include "desktop/protocol/elements.h"

#include "base/json/value.h"

namespace tav::desktop::protocol {

std::uint32_t HandleCounter::next() {
  // Numbers below the base: 1 to 2^31 - 1 for either kind.
  constexpr std::uint32_t kLastNumber = kSapHandleBit - 1;
  last_ = last_ == kLastNumber ? 1 : last_ + 1;
  return kind_ == Kind::Sap ? kSapHandleBit | last_ : last_;
}

std::string apps_to_json(const std::vector<App>& apps) { return json::write_pretty(apps); }

}  // namespace tav::desktop::protocol
