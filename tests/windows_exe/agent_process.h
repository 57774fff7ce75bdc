// tavolin-agent.exe started as a user starts it, for the tests that run it under wine: its output
// in files, its environment, its console and its rights chosen by the test.
#pragma once

#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tav::testing::exe {

namespace fs = std::filesystem;

inline fs::path own_folder() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(std::wstring(own, length)).parent_path();
}

// Whether this system can make the UI Automation client (CUIAutomation), without which the worker
// does not start.
inline bool automation_client_exists() {
  (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  constexpr CLSID kAutomation = {
      0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
  IUnknown* client = nullptr;
  const HRESULT made = ::CoCreateInstance(kAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                          reinterpret_cast<void**>(&client));
  if (SUCCEEDED(made)) client->Release();
  return SUCCEEDED(made);
}

// The executable beside the test programs' folder: <build>/bin/tavolin-agent.exe.
inline fs::path agent_exe() { return own_folder().parent_path() / L"bin" / L"tavolin-agent.exe"; }

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of this test's own under the temporary folder, removed at the end.
class Folder {
 public:
  explicit Folder(const std::wstring& name)
      : path_(fs::temp_directory_path() /
              (L"tav-exe-" + name + L"-" + std::to_wstring(::GetCurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

using Environment = std::map<std::wstring, std::optional<std::wstring>>;

inline std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// How the agent is started: in this program's console, or in a console of its own in which
// `Agent::press_ctrl_c` presses Ctrl-C (through tav_ctrl_c.exe, which starts it there).
enum class Console { Shared, OwnWithCtrlC };

// With this program's token, or with its elevated form (what "Run as administrator" gives).
enum class Rights { Own, Elevated };

// A primary token for an elevated child: this program's own when it is elevated, else the elevated
// token linked to it (wine 10 starts programs with the limited half of the administrator's token).
inline HANDLE elevated_token() {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return nullptr;
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  TOKEN_LINKED_TOKEN linked{};
  HANDLE source = own;
  if (::GetTokenInformation(own, TokenElevationType, &type, sizeof type, &size) &&
      type == TokenElevationTypeLimited &&
      ::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) {
    source = linked.LinkedToken;
  }
  HANDLE primary = nullptr;
  ::DuplicateTokenEx(source, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  if (source != own) ::CloseHandle(source);
  ::CloseHandle(own);
  return primary;
}

// The agent as a child process, its output in files; ended at the latest by its destruction.
class Agent {
 public:
  // `env` sets (or, with none, removes) variables for the child.
  Agent(const std::vector<std::wstring>& args, const Environment& env, const fs::path& dir,
        Console console = Console::Shared, Rights rights = Rights::Own)
      : out_path_(dir / L"out.txt"), err_path_(dir / L"err.txt") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileW(out_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = ::CreateFileW(err_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring line = quoted(agent_exe().native());
    for (const auto& arg : args) line += L" " + quoted(arg);
    DWORD flags = CREATE_NEW_PROCESS_GROUP;
    if (console == Console::OwnWithCtrlC) {
      const std::wstring event = L"Local\\tav-exe-ctrl-c-" + std::to_wstring(::GetCurrentProcessId());
      ctrl_c_ = ::CreateEventW(nullptr, TRUE, FALSE, event.c_str());
      line = quoted((own_folder() / L"tav_ctrl_c.exe").native()) + L" " + event + L" " + line;
      flags = CREATE_NEW_CONSOLE;
    }
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const auto& [name, value] : env) {
      wchar_t old[4096];
      const DWORD got = ::GetEnvironmentVariableW(name.c_str(), old, 4096);
      saved.emplace_back(name, got > 0 && got < 4096 ? std::optional<std::wstring>(old) : std::nullopt);
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION started{};
    const HANDLE token = rights == Rights::Elevated ? elevated_token() : nullptr;
    const BOOL created = token != nullptr
                             ? ::CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, TRUE,
                                                      flags, nullptr, nullptr, &startup, &started)
                             : ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                                nullptr, &startup, &started);
    if (token != nullptr) ::CloseHandle(token);
    if (created) {
      process_ = started.hProcess;
      pid_ = started.dwProcessId;
      ::CloseHandle(started.hThread);
    }
    for (const auto& [name, value] : saved)
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    ::CloseHandle(out);
    ::CloseHandle(err);
  }
  ~Agent() {
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 99);
      ::WaitForSingleObject(process_, 10'000);
      ::CloseHandle(process_);
    }
    if (ctrl_c_ != nullptr) ::CloseHandle(ctrl_c_);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool started() const { return process_ != nullptr; }
  void press_ctrl_c() { ::SetEvent(ctrl_c_); }
  DWORD pid() const { return pid_; }

  // The exit code once the process ends within `bound`; none otherwise.
  std::optional<DWORD> wait(std::chrono::milliseconds bound = std::chrono::minutes(2)) {
    if (process_ == nullptr ||
        ::WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return code;
  }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  fs::path out_path_;
  fs::path err_path_;
  HANDLE process_ = nullptr;
  HANDLE ctrl_c_ = nullptr;
  DWORD pid_ = 0;
};

struct Finished {
  std::optional<DWORD> status;
  std::string out;
  std::string err;
};

inline Finished run_agent(const std::vector<std::wstring>& args, const Environment& env = {},
                          Rights rights = Rights::Own) {
  Folder dir(L"run");
  Agent agent(args, env, dir.path(), Console::Shared, rights);
  EXPECT_TRUE(agent.started());
  const auto status = agent.wait();
  return Finished{status, agent.out(), agent.err()};
}

}  // namespace tav::testing::exe
