// tavolin-agent.exe's browser launch under wine, against the browser stand-in (browser_standin.cpp,
// tav_browser_standin.exe beside the test programs), which takes its command line and its DevTools
// pipe as Chromium does: the start with its two pipe flags and inherited handles, the pipe
// transport in Chromium's framing, the version check, the close, and the job object that ends the
// browser's helpers.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/agent_process.h"
#include "testing/fake_agent_server.h"

namespace tav {
namespace {

using namespace tav::testing::exe;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

fs::path standin_exe() { return own_folder() / L"tav_browser_standin.exe"; }

// What the stand-in wrote, line by line: "<what> <text>".
struct Record {
  std::vector<std::string> args;
  std::vector<std::string> methods;
  std::vector<std::string> other;  // every other line, whole

  bool has(const std::string& line) const {
    for (const auto& each : other)
      if (each == line) return true;
    return false;
  }
  std::optional<std::string> value(const std::string& what) const {
    for (const auto& each : other)
      if (each.starts_with(what + " ")) return each.substr(what.size() + 1);
    return std::nullopt;
  }
};

Record read_record(const fs::path& path) {
  Record record;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("arg ")) {
      record.args.push_back(line.substr(4));
    } else if (line.starts_with("method ")) {
      record.methods.push_back(line.substr(7));
    } else {
      record.other.push_back(line);
    }
  }
  return record;
}

// Whether the process `pid` has ended, or ends within `bound`.
bool process_ends(DWORD pid, std::chrono::milliseconds bound) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

class BrowserLaunchExe : public ::testing::Test {
 protected:
  BrowserLaunchExe() : dir_(L"browser") {
    std::ofstream file(dir_.path() / L"page.toml", std::ios::binary);
    file << "apiVersion = \"v1\"\nkind = \"Test\"\nmetadata = { name = \"page\", owner = \"qa\" }\n\n"
            "[spec]\ntimeout = \"1m\"\nscript = \"app.step('look');\"\n\n"
            "[spec.browser]\nstartUrl = \"http://127.0.0.1:9/\"\n";
  }

  // `test run` of the small test with the stand-in as the browser, reporting `product`.
  Finished run(const std::optional<std::wstring>& product = std::nullopt) {
    return run_agent({L"test", L"run", (dir_.path() / L"page.toml").native()},
                     {{L"TAVOLIN_CHROMIUM", standin_exe().native()},
                      {L"CHROME_PATH", std::nullopt},
                      {L"TAV_STANDIN_RECORD", record_path().native()},
                      {L"TAV_STANDIN_PRODUCT", product}});
  }
  fs::path record_path() const { return dir_.path() / L"standin.txt"; }

  Folder dir_;
};

TEST_F(BrowserLaunchExe, StartsTheBrowserWithItsPipeFlagsSpeaksToItAndEndsItWithItsHelpers) {
  const auto ran = run();
  const Record record = read_record(record_path());
  ASSERT_GE(record.args.size(), 3u) << ran.out << ran.err;
  // Chromium opens its pipe for the first flag only, and then takes the handles the second names.
  EXPECT_EQ(record.args[1], "--remote-debugging-pipe");
  ASSERT_THAT(record.args[2], StartsWith("--remote-debugging-io-pipes="));
  const std::string handles = record.args[2].substr(std::string("--remote-debugging-io-pipes=").size());
  EXPECT_EQ(record.value("pipes"), handles + " flag");
  EXPECT_TRUE(record.has("pipe-types pipe pipe")) << read_file(record_path());
  // The launch's version check with the attachment behind it, and the close at the end; what the
  // run asked in between the stand-in cannot answer, and the run says so.
  ASSERT_GE(record.methods.size(), 3u) << read_file(record_path());
  EXPECT_THAT(std::vector<std::string>(record.methods.begin(), record.methods.begin() + 2),
              ElementsAre("Browser.getVersion", "Target.setAutoAttach"));
  EXPECT_EQ(record.methods.back(), "Browser.close");
  EXPECT_TRUE(record.has("closed"));
  EXPECT_EQ(ran.status, 2u) << ran.out << ran.err;
  EXPECT_THAT(ran.out + ran.err, HasSubstr("wasn't found")) << ran.out << ran.err;
  // The helper outlives the browser's own end: only the job object ends it.
  const auto helper = record.value("helper");
  ASSERT_TRUE(helper.has_value()) << read_file(record_path());
  EXPECT_NE(*helper, "0");
  EXPECT_TRUE(process_ends(static_cast<DWORD>(std::stoul(*helper)), std::chrono::seconds(30)));
}

TEST_F(BrowserLaunchExe, RefusesABrowserBelowTheMinimumVersionNamingProductAndVersion) {
  const auto ran = run(L"HeadlessChrome/119.0.6045.105");
  EXPECT_EQ(ran.status, 2u) << ran.out << ran.err;
  EXPECT_THAT(ran.err,
              HasSubstr("error: Chromium 119.0.6045.105 is older than 120, the minimum major version"));
  // The refused browser is closed as any other.
  const Record record = read_record(record_path());
  EXPECT_THAT(record.methods, ElementsAre("Browser.getVersion", "Target.setAutoAttach", "Browser.close"));
}

// A runner running as LocalSystem (its profile is the system profile) starts its browser under
// LocalService, with the profile in that account's temporary folder. Whether wine's logon of
// LocalService gives a token decides only how far the start gets; the profile's place is chosen
// before it.
TEST(BrowserLaunchService, ARunnerRunningAsLocalSystemKeepsTheBrowsersProfileInLocalServicesTempFolder) {
  wchar_t system_root[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"SystemRoot", system_root, MAX_PATH);
  ASSERT_GT(length, 0u);
  const fs::path temp = fs::path(std::wstring(system_root, length)) / L"ServiceProfiles" / L"LocalService" /
                        L"AppData" / L"Local" / L"Temp";
  fs::create_directories(temp);
  const fs::path root = temp / L"tavolin-browser";

  tav::testing::FakeAgentServer server;
  server.on("enroll", tav::testing::FakeReply{
                          200, R"({"token":"tvr_exe","pending_approval":false,"instance_id":"i-exe"})"});
  server.on("checkin", tav::testing::FakeReply{200, R"({"next_checkin_s":1,"desired_artifact":"a"})"});
  server.on("config", tav::testing::FakeReply{
                          200, R"({"abi":1,"revision":3,"monitors":[{"name":"status","interval":"2s",)"
                               R"("timeout":"30s","test":{"name":"status page","timeout":"30s",)"
                               R"("browser":{"startUrl":"http://127.0.0.1:9/"},)"
                               R"("script":"app.step('look');","script_hash":"h1"}}]})"});
  server.on("results", tav::testing::FakeReply{200, R"({"items":[]})"});

  Folder dir(L"local-service");
  const fs::path record = dir.path() / L"standin.txt";
  Agent agent({L"run"},
              {{L"TAVOLIN_SERVER_URL", wide(server.url())},
               {L"TAVOLIN_ENROLLMENT_TOKEN", L"enrol-exe"},
               {L"TAVOLIN_STATE_DIR", (dir.path() / L"state").native()},
               {L"TAVOLIN_CHROMIUM", standin_exe().native()},
               {L"CHROME_PATH", std::nullopt},
               {L"TAV_STANDIN_RECORD", record.native()},
               {L"USERPROFILE", std::wstring(system_root, length) + L"\\system32\\config\\systemprofile"}},
              dir.path(), Console::OwnWithCtrlC);
  ASSERT_TRUE(agent.started());
  ASSERT_TRUE(server.wait_for("results", 1, std::chrono::seconds(120))) << agent.err();
  agent.press_ctrl_c();
  EXPECT_EQ(agent.wait(), 0u) << agent.err();
  EXPECT_TRUE(fs::is_directory(root)) << server.requests("results").at(0).body;
  // Where wine's logon gave a token, the browser started: with its profile there and no sandbox.
  if (fs::exists(record)) {
    const Record seen = read_record(record);
    bool profile_there = false;
    for (const auto& arg : seen.args) {
      if (arg.starts_with("--user-data-dir=")) {
        profile_there = fs::path(wide(arg.substr(16))).parent_path() == root;
      }
    }
    EXPECT_TRUE(profile_there) << read_file(record);
    EXPECT_THAT(seen.args, ::testing::Contains("--no-sandbox"));
  }
}

}  // namespace
}  // namespace tav
