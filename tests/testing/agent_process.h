// The built agent started as a user starts it, for the tests that run the whole executable: on Linux
// the end-to-end tests (tests/e2e), on Windows the tests under wine (tests/windows_exe). Its output
// goes to files, the test chooses its environment (and on Windows its console and its rights), and
// it ends at the latest with its owner. Texts (arguments, variables) are in the system's own form:
// UTF-8 on Linux, UTF-16 on Windows.
//
// The executable: on Linux the one the test program names with TAV_AGENT_EXE; on Windows
// tavolin-agent.exe in <build>/bin, beside the test programs' folder <build>/tests.
#pragma once

#ifdef _WIN32
#include <windows.h>
// objbase.h needs the types of windows.h first.
#include <objbase.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace tav::testing::exe {

namespace fs = std::filesystem;

// A text as the system's own calls take it.
using NativeText = fs::path::string_type;
// Variables set for the agent, or (none) removed from what it inherits from the test.
using Environment = std::map<NativeText, std::optional<NativeText>>;

#ifdef _WIN32
using ExitCode = DWORD;
#else
using ExitCode = int;
#endif

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of this test's own under the temporary folder, removed at the end.
class Folder {
 public:
  explicit Folder(const NativeText& name) : path_(fs::temp_directory_path() / folder_name(name)) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  static fs::path folder_name(const NativeText& name) {
#ifdef _WIN32
    return L"tav-exe-" + name + L"-" + std::to_wstring(::GetCurrentProcessId());
#else
    return "tav-exe-" + name + "-" + std::to_string(::getpid());
#endif
  }

  fs::path path_;
};

#ifdef _WIN32

inline fs::path own_folder() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(std::wstring(own, length)).parent_path();
}

inline fs::path agent_exe() { return own_folder().parent_path() / L"bin" / L"tavolin-agent.exe"; }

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

inline std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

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

#else

inline fs::path agent_exe() { return TAV_AGENT_EXE; }

#endif

// The agent as a child process, its output in the files out.txt and err.txt of `dir`; ended at the
// latest by its destruction.
class Agent {
 public:
#ifdef _WIN32
  Agent(const std::vector<NativeText>& args, const Environment& env, const fs::path& dir,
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
    // The child inherits this program's variables: they are changed for the start only.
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
#else
  Agent(const std::vector<NativeText>& args, const Environment& env, const fs::path& dir)
      : out_path_(dir / "out.txt"), err_path_(dir / "err.txt") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = {agent_exe().native()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // This program's variables, as changed by `env`.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> pairs;
    for (const auto& [name, value] : merged) pairs.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, words.front().c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Agent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
#endif
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  bool started() const {
#ifdef _WIN32
    return process_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // Ctrl-C: on Windows in the agent's own console (Console::OwnWithCtrlC), on Linux SIGINT, which a
  // terminal sends for it.
  void press_ctrl_c() {
#ifdef _WIN32
    ::SetEvent(ctrl_c_);
#else
    if (pid_ > 0) ::kill(pid_, SIGINT);
#endif
  }

  // The exit code once the process ends within `bound`; none otherwise (and on Linux when a signal
  // ended it).
  std::optional<ExitCode> wait(std::chrono::milliseconds bound = std::chrono::minutes(2)) {
#ifdef _WIN32
    if (process_ == nullptr ||
        ::WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    return code;
#else
    if (pid_ <= 0) return std::nullopt;
    // The process's descriptor becomes readable when it ends; without one (an older kernel) the
    // wait is the test's own time-out.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process >= 0) {
      pollfd ended{process, POLLIN, 0};
      int polled = 0;
      do {
        polled = ::poll(&ended, 1, static_cast<int>(bound.count()));
      } while (polled < 0 && errno == EINTR);
      ::close(process);
      if (polled <= 0) return std::nullopt;
    }
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
    pid_ = -1;
    if (!WIFEXITED(raw)) return std::nullopt;
    return WEXITSTATUS(raw);
#endif
  }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  fs::path out_path_;
  fs::path err_path_;
#ifdef _WIN32
  HANDLE process_ = nullptr;
  HANDLE ctrl_c_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

struct Finished {
  std::optional<ExitCode> status;
  std::string out;
  std::string err;
};

// Runs the agent to its end (in this program's console on Windows), its output in a folder of its
// own.
#ifdef _WIN32
inline Finished run_agent(const std::vector<NativeText>& args, const Environment& env = {},
                          Rights rights = Rights::Own) {
  Folder dir(L"run");
  Agent agent(args, env, dir.path(), Console::Shared, rights);
#else
inline Finished run_agent(const std::vector<NativeText>& args, const Environment& env = {}) {
  Folder dir("run");
  Agent agent(args, env, dir.path());
#endif
  EXPECT_TRUE(agent.started());
  const auto status = agent.wait();
  return Finished{status, agent.out(), agent.err()};
}

}  // namespace tav::testing::exe
