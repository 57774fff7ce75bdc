// A service for the Windows tests of the machine's service control manager: it runs under the
// manager through the machine's own dispatcher, handler and status reports, and stops when asked.
#include <windows.h>

#include "platform/machine.h"

int main() {
  using namespace tav::platform;
  Machine& machine = *system_machine();
  constexpr const char* kName = "tavolin-agent-test";
  auto dispatched = machine.run_service_dispatcher(kName, [&machine] {
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto sink = machine.register_control_handler(
        kName, [stop](std::uint32_t control, std::uint32_t) -> std::uint32_t {
          if (control == kControlStop || control == kControlShutdown) {
            ::SetEvent(stop);
            return kNoError;
          }
          return control == kControlInterrogate ? kNoError : kErrorCallNotImplemented;
        });
    if (!sink) return;
    ServiceStatusReport status{.current_state = kServiceStateRunning,
                               .controls_accepted = kAcceptStop | kAcceptShutdown | kAcceptSessionChange,
                               .wait_hint_ms = 10000};
    (void)sink.value()->report(status);
    // Bounded: a test that forgets to stop it does not leave it behind for long.
    ::WaitForSingleObject(stop, 60000);
    status.current_state = kServiceStateStopped;
    status.controls_accepted = 0;
    (void)sink.value()->report(status);
    ::CloseHandle(stop);
  });
  return dispatched ? 0 : 1;
}
