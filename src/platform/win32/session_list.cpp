// The WTS sessions of this host that have a signed-in user, and the path of this executable.
#include <windows.h>

#include <wtsapi32.h>

#include <string>

#include "platform/session_list.h"
#include "platform/wide_text.h"

#include "platform/win32/session_info_ex.h"

namespace tav::platform {
namespace {

using win32::kSessionFlagLock;
using win32::kSessionFlagUnlock;
using win32::kWtsSessionInfoEx;
using win32::SessionInfoEx;

std::string query_text(DWORD session, WTS_INFO_CLASS what) {
  wchar_t* buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes) ||
      buffer == nullptr) {
    return {};
  }
  std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), bytes / sizeof(wchar_t));
  while (!units.empty() && units.back() == u'\0') units.remove_suffix(1);
  std::string text = utf16_to_utf8(units);
  WTSFreeMemory(buffer);
  return text;
}

SessionLock query_lock(DWORD session) {
  SessionInfoEx* info = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, kWtsSessionInfoEx,
                                   reinterpret_cast<LPWSTR*>(&info), &bytes) ||
      info == nullptr) {
    return SessionLock::Undetermined;
  }
  SessionLock lock = SessionLock::Undetermined;
  if (bytes >= sizeof(SessionInfoEx) && info->level == 1) {
    const LONG flags = info->level1.session_flags;
    if (flags == kSessionFlagLock) lock = SessionLock::Locked;
    if (flags == kSessionFlagUnlock) lock = SessionLock::Unlocked;
  }
  WTSFreeMemory(info);
  return lock;
}

class Win32SessionList final : public SessionList {
 public:
  std::vector<SignedInSession> list_sessions() override {
    WTS_SESSION_INFOW* sessions = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return {};
    std::vector<SignedInSession> list;
    for (DWORD index = 0; index < count; ++index) {
      const WTS_SESSION_INFOW& session = sessions[index];
      const std::string user = query_text(session.SessionId, WTSUserName);
      if (user.empty()) continue;
      const std::string domain = query_text(session.SessionId, WTSDomainName);
      SignedInSession entry;
      entry.user = domain.empty() ? user : domain + "\\" + user;
      entry.id = session.SessionId;
      entry.connection = session.State == WTSActive || session.State == WTSConnected
                             ? SessionConnection::Active
                         : session.State == WTSDisconnected ? SessionConnection::Disconnected
                                                            : SessionConnection::Other;
      entry.lock = query_lock(session.SessionId);
      list.push_back(std::move(entry));
    }
    WTSFreeMemory(sessions);
    return list;
  }
};

}  // namespace

std::shared_ptr<SessionList> system_session_list() { return std::make_shared<Win32SessionList>(); }

std::string current_executable_path() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length));
}

}  // namespace tav::platform
