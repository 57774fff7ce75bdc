// The desktop user's session on Windows: the terminal services for the session table, the logon
// time and the user's token; the token's elevation type and groups for the administrator check;
// tscon.exe for the console move; Toolhelp (through the process table) for UAC prompts and for the
// processes of other accounts; the service control manager for the hand-off request.
//
// WTSQueryUserToken answers only the LocalSystem account: run elsewhere, the token calls fail with
// the system's text, which the callers show.
#include "platform/desktop_platform.h"

#include <windows.h>
// These need the types of windows.h first.
#include <wtsapi32.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text/utf16_win32.h"
#include "platform/processes.h"
#include "platform/service_control.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/token.h"

namespace tav::platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01, in 100 ns ticks.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
// tscon.exe moves a session in moments; a run that takes longer than this has hung.
constexpr DWORD kTsconBoundMs = 60'000;

Result<win32::UniqueHandle> session_user_token(std::uint32_t session) {
  HANDLE token = nullptr;
  if (!::WTSQueryUserToken(session, &token)) return win32::last_error();
  return win32::UniqueHandle(token);
}

// Everything a pipe brings until its writers close it.
std::string drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

std::wstring lower_wide(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

std::wstring environment_wide(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return {};
  value.resize(length);
  return value;
}

bool same_text_ignoring_case(const std::string& left, const std::string& right) {
  const auto wide_left = text::widen(left);
  const auto wide_right = text::widen(right);
  return wide_left && wide_right && lower_wide(*wide_left) == lower_wide(*wide_right);
}

class Win32DesktopPlatform final : public DesktopPlatform {
 public:
  Win32DesktopPlatform() : sessions_(system_session_list()), spawner_(make_system_session_spawner()) {}

  std::vector<SignedInSession> list_sessions() override { return sessions_->list_sessions(); }

  Result<bool> session_user_is_admin(std::uint32_t session) override {
    TAV_TRY(const win32::UniqueHandle token, session_user_token(session));
    return win32::token_is_admin(token.get());
  }

  std::optional<std::uint64_t> session_logon_time(std::uint32_t session) override {
    WTSINFOW* info = nullptr;
    DWORD bytes = 0;
    if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSSessionInfo,
                                       reinterpret_cast<LPWSTR*>(&info), &bytes) ||
        info == nullptr) {
      return std::nullopt;
    }
    const std::int64_t ticks = bytes >= sizeof(WTSINFOW) ? info->LogonTime.QuadPart : 0;
    ::WTSFreeMemory(info);
    if (ticks <= kUnixEpochTicks) return std::nullopt;
    return static_cast<std::uint64_t>((ticks - kUnixEpochTicks) / 10'000);
  }

  SessionSpawner& session_spawner() override { return *spawner_; }

  Result<void> tscon_to_console(std::uint32_t session) override {
    std::wstring root = environment_wide(L"SystemRoot");
    if (root.empty()) root = L"C:\\Windows";
    const std::wstring program = root + L"\\System32\\tscon.exe";
    std::wstring command = L"\"" + program + L"\" " + std::to_wstring(session) + L" /dest:console";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return win32::last_error();
    win32::UniqueHandle out_ours(out_read);
    win32::UniqueHandle out_theirs(out_write);
    if (!::CreatePipe(&err_read, &err_write, &inherit, 0)) return win32::last_error();
    win32::UniqueHandle err_ours(err_read);
    win32::UniqueHandle err_theirs(err_write);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const win32::UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.get();
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
      return make_error("running {}: {}", text::narrow(program), win32::last_error().text());
    }
    const win32::UniqueHandle process(info.hProcess);
    const win32::UniqueHandle thread(info.hThread);
    out_theirs.reset();
    err_theirs.reset();
    // Both streams are drained while tscon runs, so that neither can fill up and stall it.
    std::string out;
    std::string err;
    std::thread out_reader([&] { out = drain(out_read); });
    std::thread err_reader([&] { err = drain(err_read); });
    const bool ended = ::WaitForSingleObject(process.get(), kTsconBoundMs) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process.get(), 1);
    out_reader.join();
    err_reader.join();
    if (!ended) return make_error("tscon.exe did not end within {} s", kTsconBoundMs / 1000);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return win32::last_error();
    if (code != 0) return Error(tscon_failure_text(session, code, out, err));
    return ok();
  }

  bool is_system_profile() override {
    const std::wstring profile = lower_wide(environment_wide(L"USERPROFILE"));
    const std::wstring suffix = L"\\system32\\config\\systemprofile";
    return profile.size() >= suffix.size() &&
           profile.compare(profile.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  EndedProcesses end_consent_prompts(std::uint32_t session) override {
    wchar_t system_dir[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
    const std::string consent_path =
        length > 0 && length < MAX_PATH
            ? text::narrow(std::wstring_view(system_dir, length)) + "\\consent.exe"
            : "";
    ProcessTable& table = system_process_table();
    std::vector<SessionProcess> prompts;
    for (SessionProcess& process : table.list_session_processes(session)) {
      if (!same_text_ignoring_case(process.name, "consent.exe")) continue;
      // Only the system's own prompt program; a file of that name elsewhere is not a prompt.
      if (!process.path || consent_path.empty() || !same_text_ignoring_case(*process.path, consent_path))
        continue;
      prompts.push_back(std::move(process));
    }
    if (prompts.empty()) return {};
    return table.end_processes(prompts,
                               std::chrono::duration_cast<std::chrono::milliseconds>(kUacPromptGrace));
  }

  std::vector<std::string> foreign_processes_since(std::uint32_t session, std::uint64_t since_ms) override {
    auto token = session_user_token(session);
    if (!token) return {};
    const std::optional<Sid> owner = win32::token_user_sid(token.value().get());
    if (!owner) return {};
    std::vector<std::string> labels;
    for (const SessionProcess& process : system_process_table().list_session_processes(session, owner)) {
      if (process.started_ms == kUnknownStart || process.started_ms < static_cast<std::int64_t>(since_ms))
        continue;
      // Only user accounts count: services and the system's own accounts run in every session.
      if (!process.user_sid || !is_account_sid(*process.user_sid) || process.same_user) continue;
      labels.push_back(
          fmt::format("{} ({}, {})", process.name, process.pid, win32::sid_account_name(*process.user_sid)));
    }
    return labels;
  }

  Result<std::string> current_executable() override {
    std::string path = current_executable_path();
    if (path.empty()) return win32::last_error();
    return path;
  }

  Result<void> request_console_handoff() override {
    return send_service_control(kRunnerServiceName, kConsoleHandoffControl);
  }

 private:
  std::shared_ptr<SessionList> sessions_;
  std::unique_ptr<SessionSpawner> spawner_;
};

}  // namespace

std::shared_ptr<DesktopPlatform> system_desktop_platform() {
  static const auto platform = std::make_shared<Win32DesktopPlatform>();
  return platform;
}

}  // namespace tav::platform
