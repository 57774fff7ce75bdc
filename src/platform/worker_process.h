// What the desktop worker process sets up before it serves requests: per-monitor DPI awareness,
// the multithreaded COM apartment and byte-exact standard streams (Windows; nothing elsewhere), and
// its UI Automation client, which it needs to start at all.
#pragma once

#include <memory>

#include "base/error.h"

namespace tav::platform {

// Failures are ignored: the worker works without them.
void prepare_worker_process();

// The process's UI Automation client, held for the worker's life.
class AutomationClient {
 public:
  virtual ~AutomationClient() = default;
};

// Fails with the system's text, or "UI Automation is not available on this system".
Result<std::unique_ptr<AutomationClient>> open_automation_client();

}  // namespace tav::platform
