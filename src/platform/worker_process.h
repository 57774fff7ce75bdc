// What the desktop worker process sets up before it serves requests: per-monitor DPI awareness,
// the multithreaded COM apartment and byte-exact standard streams (Windows; nothing elsewhere).
// Its UI Automation client is the element layer's (`uia::uia_new`, desktop/element/client.h).
#pragma once

namespace tav::platform {

// Failures are ignored: the worker works without them.
void prepare_worker_process();

}  // namespace tav::platform
