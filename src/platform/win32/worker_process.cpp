// The desktop worker process on Windows: per-monitor DPI awareness (so that window rectangles and
// input are in physical pixels), the multithreaded COM apartment, standard streams without text
// translation, and its UI Automation client.
#include "platform/worker_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

#include <cstdio>

#include "platform/win32/error.h"
#include "platform/win32/uia.h"

namespace tav::platform {
namespace {

class Win32AutomationClient final : public AutomationClient {
 public:
  explicit Win32AutomationClient(uia::IUIAutomation* client) : client_(client) {}
  Win32AutomationClient(const Win32AutomationClient&) = delete;
  Win32AutomationClient& operator=(const Win32AutomationClient&) = delete;
  ~Win32AutomationClient() override { client_->Release(); }

 private:
  uia::IUIAutomation* client_;
};

}  // namespace

void prepare_worker_process() {
  (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Request and answer lines are bytes: no CR added before a line feed, none taken away.
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

Result<std::unique_ptr<AutomationClient>> open_automation_client() {
  uia::IUIAutomation* client = nullptr;
  const HRESULT result = ::CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                            uia::kIidIUIAutomation, reinterpret_cast<void**>(&client));
  if (FAILED(result)) return win32::com_error(result);
  return std::unique_ptr<AutomationClient>(std::make_unique<Win32AutomationClient>(client));
}

}  // namespace tav::platform
