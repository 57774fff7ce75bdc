// Starting the test app (tests/testing/win32/test_app.cpp) with its window for the benches here,
// and waiting up to 5 s for the window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "base/text/utf16_win32.h"
#include "platform/worker_desktop.h"

namespace tav::bench {

struct StartedApp {
  PROCESS_INFORMATION process{};
  platform::TopWindow window;
};

// None when the program cannot be started; a window of handle 0 when none showed.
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
  platform::WorkerDesktop& desktop = platform::system_worker_desktop();
  for (int attempt = 0; attempt < 200 && started.window.handle == 0; ++attempt) {
    for (const platform::WindowId handle : desktop.top_level_windows()) {
      auto facts = desktop.window_info(handle);
      if (facts && facts->process_id == started.process.dwProcessId && facts->class_name == "TavolinTestApp")
        started.window = std::move(*facts);
    }
    if (started.window.handle == 0) ::Sleep(25);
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
