#include "platform/synthetic_input.h"

#include "platform/not_available.h"

namespace tav::platform {

Result<void> type_text(std::string_view /*text*/) { return not_available(); }

Result<void> click_at(std::int32_t /*x*/, std::int32_t /*y*/) { return not_available(); }

}  // namespace tav::platform
