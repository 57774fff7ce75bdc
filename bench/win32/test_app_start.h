// Starting the test app (tests/testing/win32/test_app.cpp) with its window for the benches here,
// and waiting up to 5 s for the window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/text/utf16_win32.h"
#include "platform/desktop_windows.h"

namespace tav::bench {

struct StartedApp {
  PROCESS_INFORMATION process{};
  platform::WindowFacts window;
};

// None when the program cannot be started; a window of id 0 when none showed.
inline std::optional<StartedApp> start_test_app(const char* path) {
  const auto program = text::widen(path);
  if (!program) return std::nullopt;
  std::wstring line = L"\"" + *program + L"\" window";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  StartedApp started;
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started.process)) {
    return std::nullopt;
  }
  platform::DesktopWindows& windows = platform::system_desktop_windows();
  for (int attempt = 0; attempt < 200 && started.window.id == 0; ++attempt) {
    for (const auto& facts : windows.top_level_windows()) {
      if (facts.pid == started.process.dwProcessId && facts.visible && facts.class_name == "TavolinTestApp")
        started.window = facts;
    }
    if (started.window.id == 0) ::Sleep(25);
  }
  return started;
}

// Ends the app and lets its handles go.
inline void end_test_app(StartedApp& started) {
  ::TerminateProcess(started.process.hProcess, 0);
  ::CloseHandle(started.process.hProcess);
  ::CloseHandle(started.process.hThread);
}

}  // namespace tav::bench
