// The desktop worker process on Windows: per-monitor DPI awareness (so that window rectangles and
// input are in physical pixels), the multithreaded COM apartment and standard streams without text
// translation.
#include "platform/worker_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

#include <cstdio>

namespace tav::platform {

void prepare_worker_process() {
  (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Request and answer lines are bytes: no CR added before a line feed, none taken away.
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace tav::platform
