// tavolin-agent.exe as a user starts it: its command line, a local test run, and `run` against a
// fake test server on 127.0.0.1. Wine has no browser, so the browser's absence is what a browser
// test meets here; the browser cases themselves are tested on Linux.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/fake_agent_server.h"

namespace tav {
namespace {

namespace fs = std::filesystem;
using tav::testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The executable beside the test programs' folder: <build>/bin/tavolin-agent.exe.
fs::path agent_exe() {
  wchar_t own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  return fs::path(std::wstring(own, length)).parent_path().parent_path() / L"bin" / L"tavolin-agent.exe";
}

std::string read_file(const fs::path& path) {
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

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

using Environment = std::map<std::wstring, std::optional<std::wstring>>;

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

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

Finished run_agent(const std::vector<std::wstring>& args, const Environment& env = {}) {
  Folder dir(L"run");
  Agent agent(args, env, dir.path());
  EXPECT_TRUE(agent.started());
  const auto status = agent.wait();
  return Finished{status, agent.out(), agent.err()};
}

TEST(AgentExe, AnswersVersionAndHelp) {
  const auto version = run_agent({L"--version"});
  EXPECT_EQ(version.status, 0u) << version.err;
  EXPECT_THAT(version.out, StartsWith("tavolin-agent "));
  // The build identifier is the commit, never "unknown".
  EXPECT_THAT(version.out, ::testing::Not(HasSubstr("unknown")));
  const auto help = run_agent({L"--help"});
  EXPECT_EQ(help.status, 0u) << help.err;
  EXPECT_THAT(help.out, HasSubstr("run"));
  EXPECT_THAT(help.out, HasSubstr("install"));
}

TEST(AgentExe, TestRunOfAFileThatDoesNotLoadExitsThree) {
  Folder dir(L"load");
  const auto missing = run_agent({L"test", L"run", (dir.path() / L"no-such-test.toml").native()});
  EXPECT_EQ(missing.status, 3u) << missing.out << missing.err;
  EXPECT_THAT(missing.err, HasSubstr("no-such-test.toml"));
}

TEST(AgentExe, BrowserTestWithoutABrowserExitsTwoSayingWhatItLookedFor) {
  // A folder name beyond the ANSI code page: the test file is found through its UTF-16 path.
  Folder dir(L"Zo\u00eb");
  {
    std::ofstream file(dir.path() / L"page.toml", std::ios::binary);
    file << "apiVersion = \"v1\"\nkind = \"Test\"\nmetadata = { name = \"page\", owner = \"qa\" }\n\n"
            "[spec]\ntimeout = \"1m\"\nscript = \"app.step('look');\"\n\n"
            "[spec.browser]\nstartUrl = \"http://127.0.0.1:9/\"\n";
  }
  const auto run = run_agent({L"test", L"run", (dir.path() / L"page.toml").native()},
                             {{L"TAVOLIN_CHROMIUM", std::nullopt}, {L"CHROME_PATH", std::nullopt}});
  EXPECT_EQ(run.status, 2u) << run.out << run.err;
  EXPECT_THAT(run.out + run.err,
              HasSubstr("chromium not found (set TAVOLIN_CHROMIUM or the chromium path in the config)"));
}

TEST(AgentExe, RunEnrolsChecksInAndPostsTheMonitorsErrorResult) {
  tav::testing::FakeAgentServer server;
  server.on("enroll",
            FakeReply{200, R"({"token":"tvr_exe","pending_approval":false,"instance_id":"i-exe"})"});
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":1,"desired_artifact":"artifact-1"})"});
  server.on("config", FakeReply{200, R"({"abi":1,"revision":3,"monitors":[{"name":"status","interval":"2s",)"
                                     R"("timeout":"30s","test":{"name":"status page","timeout":"30s",)"
                                     R"("browser":{"startUrl":"http://127.0.0.1:9/"},)"
                                     R"("script":"app.step('look');","script_hash":"h1"}}]})"});
  server.on("results", FakeReply{200, R"({"items":[]})"});

  Folder dir(L"service");
  const fs::path state = dir.path() / L"state";
  Agent agent({L"run"},
              {{L"TAVOLIN_SERVER_URL", wide(server.url())},
               {L"TAVOLIN_ENROLLMENT_TOKEN", L"enrol-exe"},
               {L"TAVOLIN_STATE_DIR", state.native()},
               {L"TAVOLIN_CHROMIUM", std::nullopt},
               {L"CHROME_PATH", std::nullopt}},
              dir.path());
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(server.wait_for("results", 1, std::chrono::seconds(120))) << agent.err();
  const auto posted = server.requests("results").at(0);
  EXPECT_EQ(posted.headers.at("authorization"), "Bearer tvr_exe");
  EXPECT_THAT(posted.body, HasSubstr("\"monitor\":\"status\""));
  EXPECT_THAT(posted.body, HasSubstr("\"result\":\"error\"")) << posted.body;
  EXPECT_GE(server.count("checkin"), 1u);
  EXPECT_EQ(server.requests("enroll").at(0).headers.at("authorization"), "Bearer enrol-exe");
  // The enrolment, written through the Windows private-file writer.
  EXPECT_THAT(read_file(state / L"state.json"), HasSubstr("tvr_exe"));
  EXPECT_TRUE(fs::exists(state / L"config.json"));

  // Wine delivers no console event to another process (GenerateConsoleCtrlEvent fails), so the
  // stop on Ctrl-C is tested on Linux; here the runner ends with the test.
}

// The usage worker (which the service starts in a user's session) and `desktop apps` start and
// answer: the worker without domains says that it would observe nothing.
TEST(AgentExe, UsageWorkerAndDesktopAppsStart) {
  const auto usage = run_agent({L"usage-worker"});
  EXPECT_EQ(usage.status, 1u) << usage.err;
  EXPECT_THAT(usage.err, HasSubstr("usage-worker: no domains: nothing would be observed"));
  const auto apps = run_agent({L"desktop", L"apps"});
  EXPECT_EQ(apps.status, 2u) << apps.out << apps.err;
  EXPECT_THAT(apps.err, StartsWith("error: desktop worker: "));
}

}  // namespace
}  // namespace tav
