// The session's processes through a Toolhelp snapshot; ending them checks each one's creation time
// against the listed one, so that a reused process id is never hit.
#include "platform/processes.h"

#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include "base/text/utf16_win32.h"
#include "platform/end_processes.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/token.h"

namespace tav::platform {
namespace {

using win32::UniqueHandle;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

std::int64_t started_ms(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return kUnknownStart;
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                                               created.dwLowDateTime);
  return (ticks - kUnixEpochInFileTime) / 10000;
}

std::optional<std::string> image_path(HANDLE process) {
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
  return text::narrow(std::wstring_view(buffer.data(), size));
}

class Win32OpenedProcess final : public OpenedProcess {
 public:
  explicit Win32OpenedProcess(UniqueHandle process) : process_(std::move(process)) {}
  std::int64_t started_ms() override { return tav::platform::started_ms(process_.get()); }
  std::optional<std::uint32_t> terminate() override {
    if (::TerminateProcess(process_.get(), 1)) return std::nullopt;
    return static_cast<std::uint32_t>(::GetLastError());
  }
  bool wait(std::chrono::milliseconds limit) override {
    return ::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

 private:
  UniqueHandle process_;
};

class Win32ProcessControl final : public ProcessControl {
 public:
  Result<std::unique_ptr<OpenedProcess>, std::uint32_t> open(std::uint32_t pid) override {
    UniqueHandle opened(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
    if (!opened) return static_cast<std::uint32_t>(::GetLastError());
    return std::unique_ptr<OpenedProcess>(std::make_unique<Win32OpenedProcess>(std::move(opened)));
  }
  std::string error_text(std::uint32_t code) override { return win32::error_text(code); }
};

class Win32ProcessTable final : public ProcessTable {
 public:
  Result<std::uint32_t> current_session() override {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return win32::last_error();
    return static_cast<std::uint32_t>(session);
  }

  std::optional<Sid> current_user_sid() override { return win32::process_user_sid(::GetCurrentProcess()); }

  std::vector<SessionProcess> list_session_processes(std::uint32_t session,
                                                     const std::optional<Sid>& user = std::nullopt) override {
    std::vector<SessionProcess> listed;
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return listed;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
      DWORD owner = 0;
      if (entry.th32ProcessID == 0 || !::ProcessIdToSessionId(entry.th32ProcessID, &owner) ||
          owner != session) {
        continue;
      }
      SessionProcess process;
      process.name = text::narrow(entry.szExeFile);
      process.pid = entry.th32ProcessID;
      process.parent_pid = entry.th32ParentProcessID;
      const UniqueHandle opened(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      if (opened) {
        process.started_ms = started_ms(opened.get());
        process.path = image_path(opened.get());
        process.user_sid = win32::process_user_sid(opened.get());
        process.same_user = user && process.user_sid && *process.user_sid == *user;
      }
      listed.push_back(std::move(process));
    }
    return listed;
  }

  EndedProcesses end_processes(const std::vector<SessionProcess>& processes,
                               std::chrono::milliseconds grace) override {
    Win32ProcessControl control;
    return end_processes_with(control, time::system_clock(), processes, grace);
  }
};

}  // namespace

ProcessTable& system_process_table() {
  static Win32ProcessTable table;
  return table;
}

}  // namespace tav::platform
