// The Windows machine: the service control manager through advapi32, the process token, accounts
// and interactive logons, security descriptors, the LSA private data, the Winlogon key and the
// console.
#include "platform/machine.h"

#include <windows.h>

#include <lm.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <aclapi.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text/utf16_win32.h"
#include "platform/places.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/service_status.h"
#include "platform/win32/token.h"

namespace tav::platform {
namespace {

constexpr wchar_t kWinlogonKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr wchar_t kAutologonSecretName[] = L"DefaultPassword";
constexpr std::size_t kMaxSecretLineChars = 64 * 1024;

Result<std::wstring> machine_wide(std::string_view text) {
  auto wide = text::widen(text);
  if (!wide) return Error(win32::error_text(ERROR_INVALID_PARAMETER));
  return std::move(*wide);
}

struct MachineServiceCloser {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, MachineServiceCloser>;

// -- The service process side: the dispatcher calls plain functions, so the entry and the handler
// are kept here for the process's lifetime (a service process runs one service).
std::function<void()>& dispatched_service_main() {
  static std::function<void()> entry;
  return entry;
}

void WINAPI machine_service_main(DWORD /*argc*/, LPWSTR* /*argv*/) { dispatched_service_main()(); }

DWORD WINAPI machine_control_handler(DWORD control, DWORD event_type, LPVOID /*event_data*/, LPVOID context) {
  return (*static_cast<ServiceControlHandler*>(context))(control, event_type);
}

class Win32StatusSink final : public ServiceStatusSink {
 public:
  explicit Win32StatusSink(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}
  Result<void> report(const ServiceStatusReport& status) override {
    SERVICE_STATUS native{};
    native.dwServiceType = status.service_type;
    native.dwCurrentState = status.current_state;
    native.dwControlsAccepted = status.controls_accepted;
    native.dwWin32ExitCode = status.win32_exit_code;
    native.dwServiceSpecificExitCode = status.service_specific_exit_code;
    native.dwCheckPoint = status.checkpoint;
    native.dwWaitHint = status.wait_hint_ms;
    if (!::SetServiceStatus(handle_, &native)) return win32::last_error();
    return ok();
  }

 private:
  SERVICE_STATUS_HANDLE handle_;  // not closed: the manager owns it
};

// -- The manager side.
class Win32Service final : public ServiceHandle {
 public:
  explicit Win32Service(ScHandle handle) : handle_(std::move(handle)) {}

  Result<ServiceState> query_state() override { return win32::read_service_state(handle_.get()); }

  Result<void> send_control(std::uint32_t control) override {
    SERVICE_STATUS status{};
    if (!::ControlService(handle_.get(), control, &status)) return win32::last_error();
    return ok();
  }

  Result<void> change_config(const ServiceConfig& config) override {
    TAV_TRY(const std::wstring command, machine_wide(config.command_line));
    TAV_TRY(const std::wstring display, machine_wide(config.display_name));
    // An empty list (two NULs) clears the dependencies; no account keeps the service's own.
    if (!::ChangeServiceConfigW(handle_.get(), config.service_type, config.start_type, config.error_control,
                                command.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr,
                                display.c_str())) {
      return win32::last_error();
    }
    return ok();
  }

  Result<void> set_description(std::string_view description) override {
    TAV_TRY(std::wstring text, machine_wide(description));
    SERVICE_DESCRIPTIONW info{text.data()};
    if (!::ChangeServiceConfig2W(handle_.get(), SERVICE_CONFIG_DESCRIPTION, &info))
      return win32::last_error();
    return ok();
  }

  Result<void> set_recovery(const ServiceRecovery& recovery) override {
    std::vector<SC_ACTION> actions;
    for (const auto delay : recovery.restart_delays) {
      actions.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    }
    SERVICE_FAILURE_ACTIONSW info{};
    info.dwResetPeriod = static_cast<DWORD>(recovery.reset_period.count());
    info.lpRebootMsg = nullptr;
    info.lpCommand = nullptr;
    info.cActions = static_cast<DWORD>(actions.size());
    info.lpsaActions = actions.data();
    if (!::ChangeServiceConfig2W(handle_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &info))
      return win32::last_error();
    return ok();
  }

  Result<bool> set_recovery_on_error_exit(bool on) override {
    SERVICE_FAILURE_ACTIONS_FLAG flag{on ? TRUE : FALSE};
    if (!::ChangeServiceConfig2W(handle_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
      // The level itself unknown, as opposed to a refusal of this service's setting.
      if (::GetLastError() == ERROR_INVALID_LEVEL) return false;
      return win32::last_error();
    }
    return true;
  }

  Result<void> start() override {
    if (!::StartServiceW(handle_.get(), 0, nullptr)) return win32::last_error();
    return ok();
  }

  Result<void> remove() override {
    if (!::DeleteService(handle_.get())) return win32::last_error();
    return ok();
  }

 private:
  ScHandle handle_;
};

class Win32ServiceManager final : public ServiceManager {
 public:
  explicit Win32ServiceManager(ScHandle handle) : handle_(std::move(handle)) {}

  Result<std::unique_ptr<ServiceHandle>> open_service(std::string_view name, std::uint32_t access) override {
    TAV_TRY(const std::wstring wide, machine_wide(name));
    ScHandle service(::OpenServiceW(handle_.get(), wide.c_str(), access));
    if (!service) return win32::last_error();
    return std::unique_ptr<ServiceHandle>(std::make_unique<Win32Service>(std::move(service)));
  }

  Result<std::unique_ptr<ServiceHandle>> create_service(const ServiceConfig& config,
                                                        std::uint32_t access) override {
    TAV_TRY(const std::wstring name, machine_wide(config.name));
    TAV_TRY(const std::wstring display, machine_wide(config.display_name));
    TAV_TRY(const std::wstring command, machine_wide(config.command_line));
    ScHandle service(::CreateServiceW(handle_.get(), name.c_str(), display.c_str(), access,
                                      config.service_type, config.start_type, config.error_control,
                                      command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return win32::last_error();
    return std::unique_ptr<ServiceHandle>(std::make_unique<Win32Service>(std::move(service)));
  }

 private:
  ScHandle handle_;
};

// -- Security.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

class Win32LogonToken final : public LogonToken {
 public:
  explicit Win32LogonToken(win32::UniqueHandle token) : token_(std::move(token)) {}

  Result<bool> is_admin() override { return win32::token_is_admin(token_.get()); }

 private:
  win32::UniqueHandle token_;
};

Result<std::vector<BYTE>> account_sid(const std::wstring& name) {
  std::vector<BYTE> sid(256);
  DWORD sid_size = static_cast<DWORD>(sid.size());
  wchar_t domain[256] = {};
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sid_size, domain, &domain_size, &use)) {
    return win32::last_error();
  }
  return sid;
}

// Console echo: the mode before the prompt, put back by the Ctrl-C handler as well, since the
// default handler ends the process without returning to the reader.
std::atomic<DWORD> echo_saved_mode{0};
std::atomic<HANDLE> echo_console{nullptr};

BOOL WINAPI restore_echo_on_ctrl(DWORD /*event*/) {
  if (HANDLE console = echo_console.load()) ::SetConsoleMode(console, echo_saved_mode.load());
  return FALSE;  // the default handling goes on
}

void write_stream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

Result<std::string> read_console_line(HANDLE input) {
  std::wstring line;
  wchar_t buffer[256];
  for (;;) {
    DWORD read = 0;
    if (!::ReadConsoleW(input, buffer, 256, &read, nullptr)) return win32::last_error();
    if (read == 0) break;
    line.append(buffer, read);
    if (line.find(L'\n') != std::wstring::npos || line.size() > kMaxSecretLineChars) break;
  }
  if (const auto end = line.find(L'\n'); end != std::wstring::npos) line.resize(end + 1);
  std::string text = text::narrow(line);
  ::SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return text;
}

Result<std::string> read_piped_line() {
  std::string line;
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) return Error(win32::error_text(ERROR_READ_FAULT));
      break;
    }
    line += static_cast<char>(c);
    if (c == '\n' || line.size() > kMaxSecretLineChars) break;
  }
  return line;
}

class Win32Machine final : public Machine {
 public:
  Result<void> run_service_dispatcher(std::string_view name, std::function<void()> service_main) override {
    TAV_TRY(std::wstring wide, machine_wide(name));
    dispatched_service_main() = std::move(service_main);
    SERVICE_TABLE_ENTRYW table[] = {{wide.data(), machine_service_main}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) return win32::last_error();
    return ok();
  }

  Result<std::unique_ptr<ServiceStatusSink>> register_control_handler(
      std::string_view name, ServiceControlHandler handler) override {
    TAV_TRY(const std::wstring wide, machine_wide(name));
    // The manager may call the handler until the process ends.
    static std::mutex handlers_mutex;
    static std::vector<std::unique_ptr<ServiceControlHandler>> handlers;
    ServiceControlHandler* context = nullptr;
    {
      const std::lock_guard lock(handlers_mutex);
      handlers.push_back(std::make_unique<ServiceControlHandler>(std::move(handler)));
      context = handlers.back().get();
    }
    SERVICE_STATUS_HANDLE status =
        ::RegisterServiceCtrlHandlerExW(wide.c_str(), machine_control_handler, context);
    if (status == nullptr) return win32::last_error();
    return std::unique_ptr<ServiceStatusSink>(std::make_unique<Win32StatusSink>(status));
  }

  Result<std::unique_ptr<ServiceManager>> connect_service_manager(std::uint32_t access) override {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, access));
    if (!manager) return win32::last_error();
    return std::unique_ptr<ServiceManager>(std::make_unique<Win32ServiceManager>(std::move(manager)));
  }

  Result<bool> process_is_elevated() override {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return win32::last_error();
    const win32::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
      return win32::last_error();
    }
    return elevation.TokenIsElevated != 0;
  }

  Result<std::string> lookup_account_domain(std::string_view name) override {
    TAV_TRY(const std::wstring wide, machine_wide(name));
    BYTE sid[256];
    DWORD sid_size = sizeof sid;
    wchar_t domain[256] = {};
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (!::LookupAccountNameW(nullptr, wide.c_str(), sid, &sid_size, domain, &domain_size, &use)) {
      return win32::last_error();
    }
    return text::narrow(std::wstring_view(domain, domain_size));
  }

  Result<std::unique_ptr<LogonToken>> logon_interactive(std::string_view account, std::string_view domain,
                                                        std::string_view password) override {
    TAV_TRY(const std::wstring wide_account, machine_wide(account));
    TAV_TRY(const std::wstring wide_domain, machine_wide(domain));
    TAV_TRY(std::wstring wide_password, machine_wide(password));
    HANDLE raw = nullptr;
    const BOOL logged_on = ::LogonUserW(wide_account.c_str(), wide_domain.c_str(), wide_password.c_str(),
                                        LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &raw);
    const DWORD code = ::GetLastError();
    ::SecureZeroMemory(wide_password.data(), wide_password.size() * sizeof(wchar_t));
    if (!logged_on) return Error(win32::error_text(code));
    return std::unique_ptr<LogonToken>(std::make_unique<Win32LogonToken>(win32::UniqueHandle(raw)));
  }

  Result<bool> user_is_admin(std::string_view name) override {
    TAV_TRY(const std::wstring wide, machine_wide(name));
    TAV_TRY(const Sid admins, win32::administrators_sid());
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    const NET_API_STATUS status = ::NetUserGetLocalGroups(nullptr, wide.c_str(), 0, LG_INCLUDE_INDIRECT,
                                                          &buffer, MAX_PREFERRED_LENGTH, &read, &total);
    if (status != NERR_Success) {
      if (buffer != nullptr) ::NetApiBufferFree(buffer);
      return Error(win32::error_text(status));
    }
    bool admin = false;
    const auto* groups = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
    for (DWORD index = 0; index < read && !admin; ++index) {
      auto sid = account_sid(groups[index].lgrui0_name);
      admin = sid && ::EqualSid(sid.value().data(), const_cast<BYTE*>(admins.data()));
    }
    ::NetApiBufferFree(buffer);
    return admin;
  }

  Result<void> protect_directory(const std::filesystem::path& path, std::string_view descriptor) override {
    TAV_TRY(const std::wstring text, machine_wide(descriptor));
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &raw,
                                                                nullptr)) {
      return Error("security descriptor: " + win32::last_error().text());
    }
    const std::unique_ptr<void, LocalFreer> owned(raw);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted)) {
      return Error("security descriptor: " + win32::last_error().text());
    }
    std::wstring target = path.wstring();
    const DWORD set = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) {
      return Error("access control of " + text::narrow(target) + ": " + win32::error_text(set));
    }
    return ok();
  }

  Result<void> store_autologon_secret(std::optional<std::string_view> password) override {
    LSA_OBJECT_ATTRIBUTES attributes{};
    LSA_HANDLE policy = nullptr;
    const NTSTATUS opened = ::LsaOpenPolicy(nullptr, &attributes, POLICY_CREATE_SECRET, &policy);
    if (opened != 0) return Error("LSA policy: " + win32::error_text(::LsaNtStatusToWinError(opened)));
    std::wstring name = kAutologonSecretName;
    LSA_UNICODE_STRING key{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                           static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()};
    std::wstring secret;
    if (password) {
      auto wide = text::widen(*password);
      if (!wide) {
        ::LsaClose(policy);
        return Error("LSA secret: " + win32::error_text(ERROR_INVALID_PARAMETER));
      }
      secret = std::move(*wide);
    }
    LSA_UNICODE_STRING data{static_cast<USHORT>(secret.size() * sizeof(wchar_t)),
                            static_cast<USHORT>(secret.size() * sizeof(wchar_t)), secret.data()};
    const NTSTATUS stored = ::LsaStorePrivateData(policy, &key, password ? &data : nullptr);
    ::SecureZeroMemory(secret.data(), secret.size() * sizeof(wchar_t));
    ::LsaClose(policy);
    if (stored != 0) return Error("LSA secret: " + win32::error_text(::LsaNtStatusToWinError(stored)));
    return ok();
  }

  Result<void> set_winlogon_value(std::string_view name, std::string_view text) override {
    TAV_TRY(const std::wstring wide_name, machine_wide(name));
    TAV_TRY(const std::wstring value, machine_wide(text));
    HKEY key = nullptr;
    LSTATUS status =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinlogonKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS) return Error(win32::error_text(static_cast<std::uint32_t>(status)));
    // The length in bytes counts the terminating NUL.
    status = ::RegSetValueExW(key, wide_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Error(win32::error_text(static_cast<std::uint32_t>(status)));
    return ok();
  }

  Result<void> delete_winlogon_value(std::string_view name) override {
    TAV_TRY(const std::wstring wide_name, machine_wide(name));
    HKEY key = nullptr;
    LSTATUS status =
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWinlogonKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS) return Error(win32::error_text(static_cast<std::uint32_t>(status)));
    status = ::RegDeleteValueW(key, wide_name.c_str());
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return Error(win32::error_text(static_cast<std::uint32_t>(status)));
    return ok();
  }

  std::filesystem::path program_files_dir() override {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD size = ::GetEnvironmentVariableW(L"ProgramFiles", buffer, MAX_PATH + 1);
    if (size == 0 || size > MAX_PATH) return L"C:\\Program Files";
    return std::filesystem::path(std::wstring(buffer, size));
  }

  std::filesystem::path data_dir() override { return default_data_dir(); }

  Result<std::filesystem::path> current_executable() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
      const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (size == 0) return win32::last_error();
      if (size < buffer.size()) {
        buffer.resize(size);
        return std::filesystem::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
    return Error(win32::error_text(ERROR_INSUFFICIENT_BUFFER));
  }

  std::optional<std::string> environment(std::string_view name) override {
    auto wide = text::widen(name);
    if (!wide) return std::nullopt;
    const DWORD size = ::GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
    if (size == 0) {
      // Set to an empty text is still set.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(wide->c_str(), value.data(), size);
    value.resize(written);
    return text::narrow(value);
  }

  Result<std::string> read_secret_line(std::string_view prompt) override {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    Result<std::string> line = std::string();
    if (input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode)) {
      write_stream(stderr, prompt);
      echo_saved_mode.store(mode);
      echo_console.store(input);
      ::SetConsoleCtrlHandler(restore_echo_on_ctrl, TRUE);
      ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
      line = read_console_line(input);
      ::SetConsoleMode(input, mode);
      ::SetConsoleCtrlHandler(restore_echo_on_ctrl, FALSE);
      echo_console.store(nullptr);
      write_stream(stderr, "\n");
    } else {
      line = read_piped_line();
    }
    if (!line) return line;
    std::string text = std::move(line).value();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  void write_out(std::string_view text) override { write_stream(stdout, text); }
  void write_err(std::string_view text) override { write_stream(stderr, text); }
};

}  // namespace

Machine* system_machine() {
  static Win32Machine machine;
  return &machine;
}

}  // namespace tav::platform
