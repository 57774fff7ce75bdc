#include "platform/worker_process.h"

namespace tav::platform {

void prepare_worker_process() {}

Result<std::unique_ptr<AutomationClient>> open_automation_client() {
  return Error("UI Automation is not available on this system");
}

}  // namespace tav::platform
