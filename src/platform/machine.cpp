#include "platform/machine.h"

namespace tav::platform {

// Linux has no Windows service control manager: the commands that need one say so themselves.
Machine* system_machine() { return nullptr; }

}  // namespace tav::platform
