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
#include <sddl.h>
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

// The token's user SID as its string form ("S-1-5-21-…"); empty when it cannot be read.
std::wstring token_user_sid(HANDLE token, std::wstring* account) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring sid_text(text);
  ::LocalFree(text);
  if (account != nullptr) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
      *account = domain_size > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    } else {
      // A SID no account lookup knows (a deleted or remote account) is not shown as raw digits.
      *account = L"another account";
    }
  }
  return sid_text;
}

// The owner of process `pid` as its SID text (and account name); empty when it cannot be read.
std::wstring process_owner(std::uint32_t pid, std::wstring& account) {
  const win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return {};
  const win32::UniqueHandle token(raw);
  return token_user_sid(token.get(), &account);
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
    TOKEN_ELEVATION_TYPE elevation{};
    DWORD size = 0;
    if (::GetTokenInformation(token.get(), TokenElevationType, &elevation, sizeof(elevation), &size) &&
        (elevation == TokenElevationTypeFull || elevation == TokenElevationTypeLimited)) {
      return true;
    }
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof(admins);
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size)) {
      return win32::last_error();
    }
    size = 0;
    ::GetTokenInformation(token.get(), TokenGroups, nullptr, 0, &size);
    if (size == 0) return win32::last_error();
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenGroups, buffer.data(), size, &size))
      return win32::last_error();
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD index = 0; index < groups->GroupCount; ++index) {
      if (::EqualSid(groups->Groups[index].Sid, admins)) return true;
    }
    return false;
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
    const std::wstring owner = token_user_sid(token.value().get(), nullptr);
    if (owner.empty()) return {};
    std::vector<std::string> labels;
    for (const SessionProcess& process : system_process_table().list_session_processes(session)) {
      if (process.started_ms == kUnknownStart || process.started_ms < static_cast<std::int64_t>(since_ms))
        continue;
      std::wstring account;
      const std::wstring sid = process_owner(process.pid, account);
      // Only user accounts count: services and the system's own accounts run in every session.
      if (!sid.starts_with(L"S-1-5-21-") || sid == owner) continue;
      labels.push_back(fmt::format("{} ({}, {})", process.name, process.pid, text::narrow(account)));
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
