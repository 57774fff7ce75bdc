// Presses Ctrl-C in a program's console for the tests: started with a console of its own, it starts
// the command line that follows its first argument in that console, waits until the named event
// (the first argument) is set, sends Ctrl-C to every process of the console, and ends with the
// program's exit code (or 98 when it does not end within a minute, 97 when it cannot start).
// A console of its own, because a Ctrl-C reaches every process of a console and not one process:
// a program started in a new process group ignores Ctrl-C.
#include <windows.h>

#include <string>

namespace {

// This program outlives its own Ctrl-C.
BOOL WINAPI keep_running(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

// The command line after the first argument, as it was written.
std::wstring rest_of_command_line() {
  const wchar_t* line = ::GetCommandLineW();
  bool quoted = false;
  int arguments = 0;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && *line == L' ') {
      while (line[1] == L' ') ++line;
      if (++arguments == 2) return line + 1;
    }
  }
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 97;
  const HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  if (ready == nullptr) return 97;
  ::SetConsoleCtrlHandler(keep_running, TRUE);
  // The program ends with this one, whoever ends this one.
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring command = rest_of_command_line();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return 97;
  }
  ::AssignProcessToJobObject(job, started.hProcess);
  ::CloseHandle(started.hThread);

  const HANDLE waits[] = {ready, started.hProcess};
  if (::WaitForMultipleObjects(2, waits, FALSE, 60'000) == WAIT_OBJECT_0) {
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  if (::WaitForSingleObject(started.hProcess, 60'000) != WAIT_OBJECT_0) return 98;
  DWORD code = 0;
  ::GetExitCodeProcess(started.hProcess, &code);
  return static_cast<int>(code);
}
