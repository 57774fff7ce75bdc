// tavolin-agent.exe as a child process of a Windows test: where it is, a folder of the test's own,
// and a run of the agent with its output kept in files.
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

namespace tav {

namespace fs = std::filesystem;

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
inline fs::path agent_exe() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(std::wstring(own, length)).parent_path().parent_path() / L"bin" / L"tavolin-agent.exe";
}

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

// The agent as a child process, its output in files; ended at the latest by its destruction.
class Agent {
 public:
  // `env` sets (or, with none, removes) variables for the child.
  Agent(const std::vector<std::wstring>& args, const Environment& env, const fs::path& dir)
      : out_path_(dir / L"out.txt"), err_path_(dir / L"err.txt") {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = ::CreateFileW(out_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE err = ::CreateFileW(err_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring line = quoted(agent_exe().native());
    for (const auto& arg : args) line += L" " + quoted(arg);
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
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                         nullptr, &startup, &started)) {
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
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool started() const { return process_ != nullptr; }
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
  DWORD pid_ = 0;
};

struct Finished {
  std::optional<DWORD> status;
  std::string out;
  std::string err;
};

inline Finished run_agent(const std::vector<std::wstring>& args, const Environment& env = {}) {
  Folder dir(L"run");
  Agent agent(args, env, dir.path());
  EXPECT_TRUE(agent.started());
  const auto status = agent.wait();
  return Finished{status, agent.out(), agent.err()};
}

}  // namespace tav
