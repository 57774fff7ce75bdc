// tavolin-agent.exe as a user starts it: its command line, a local test run, and `run` against a
// fake test server on 127.0.0.1. Wine has no browser, so the browser's absence is what a browser
// test meets here; the browser cases themselves are tested on Linux.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "testing/agent_process.h"
#include "testing/eventually.h"
#include "testing/fake_agent_server.h"

namespace tav {
namespace {

using namespace tav::testing::exe;
using tav::testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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
              dir.path(), Console::OwnWithCtrlC);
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

  agent.press_ctrl_c();
  EXPECT_EQ(agent.wait(), 0u) << agent.err();
  EXPECT_THAT(agent.err(), HasSubstr("stopping"));
}

// The usage worker (which the service starts in a user's session) and `desktop apps` start and
// answer: the worker without domains says that it would observe nothing; `desktop apps` lists the
// apps where the desktop worker starts (wine 10) and says why it does not elsewhere (wine 8, which
// has no UI Automation client).
TEST(AgentExe, UsageWorkerAndDesktopAppsStart) {
  const auto usage = run_agent({L"usage-worker"});
  EXPECT_EQ(usage.status, 1u) << usage.err;
  EXPECT_THAT(usage.err, HasSubstr("usage-worker: no domains: nothing would be observed"));
  const auto apps = run_agent({L"desktop", L"apps"});
  if (automation_client_exists()) {
    EXPECT_EQ(apps.status, 0u) << apps.out << apps.err;
  } else {
    EXPECT_EQ(apps.status, 2u) << apps.out << apps.err;
    EXPECT_THAT(apps.err, StartsWith("error: desktop worker: "));
  }
}

}  // namespace
}  // namespace tav
