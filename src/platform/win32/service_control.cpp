#include "platform/service_control.h"
#include "platform/win32/service_status.h"

#include <windows.h>

#include <memory>

#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"

namespace tav::platform {
namespace {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ControlServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

Result<ControlServiceHandle> open_service(std::string_view name, DWORD access) {
  const auto wide = text::widen(name);
  if (!wide || wide->empty()) return Error(win32::error_text(ERROR_INVALID_NAME));
  ControlServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return win32::last_error();
  ControlServiceHandle service(::OpenServiceW(manager.get(), wide->c_str(), access));
  if (!service) return win32::last_error();
  return service;
}

}  // namespace

Result<ServiceState> query_service_state(std::string_view name) {
  TAV_TRY(auto service, open_service(name, SERVICE_QUERY_STATUS));
  return win32::read_service_state(service.get());
}

Result<void> send_service_control(std::string_view name, std::uint32_t control) {
  if (control < 128 || control > 255) return Error(win32::error_text(ERROR_INVALID_PARAMETER));
  TAV_TRY(auto service, open_service(name, SERVICE_USER_DEFINED_CONTROL));
  SERVICE_STATUS status{};
  if (!::ControlService(service.get(), control, &status)) return win32::last_error();
  return ok();
}

}  // namespace tav::platform

namespace tav::platform::win32 {

Result<ServiceState> read_service_state(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed)) {
    return win32::last_error();
  }
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
      return ServiceState::Stopped;
    case SERVICE_START_PENDING:
      return ServiceState::StartPending;
    case SERVICE_STOP_PENDING:
      return ServiceState::StopPending;
    case SERVICE_RUNNING:
      return ServiceState::Running;
    case SERVICE_CONTINUE_PENDING:
      return ServiceState::ContinuePending;
    case SERVICE_PAUSE_PENDING:
      return ServiceState::PausePending;
    default:
      return ServiceState::Paused;
  }
}

}  // namespace tav::platform::win32
