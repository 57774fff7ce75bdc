// WTSSessionInfoEx and the start of its level-1 answer (WTSINFOEXW), which Debian 12's mingw-w64
// does not declare: only the session flags are read.
#pragma once

#include <windows.h>
// wtsapi32.h needs the types of windows.h first.
#include <wtsapi32.h>

namespace tav::platform::win32 {

inline constexpr auto kWtsSessionInfoEx = static_cast<WTS_INFO_CLASS>(25);
inline constexpr LONG kSessionFlagLock = 0;
inline constexpr LONG kSessionFlagUnlock = 1;

struct SessionInfoEx {
  DWORD level;
  struct alignas(8) {
    ULONG session_id;
    LONG session_state;
    LONG session_flags;
  } level1;
};

}  // namespace tav::platform::win32
