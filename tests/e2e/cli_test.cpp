// The executable's command line end to end: what a user sees on each stream, and the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testing/agent_process.h"
#include "testing/temp_dir.h"

namespace tav::e2e {
namespace {

using testing::exe::Finished;
using testing::exe::run_agent;

TEST(AgentCommandLine, StatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a fragment of standard output ("" for none expected)
    std::string err;  // a fragment of standard error ("" for none expected)
  };
  const Case cases[] = {
      {{}, 2, "", "Usage: tavolin-agent <COMMAND>"},
      {{"--help"}, 0, "Tavolin Agent: the test runner", ""},
      {{"--version"}, 0, "tavolin-agent 1.0.0-rc.9 (", ""},
      {{"run", "--version"}, 2, "", "unexpected argument '--version' found"},
      {{"test"}, 2, "", "Usage: tavolin-agent test <COMMAND>"},
      {{"test", "run"}, 2, "", "<FILE>"},
      {{"test", "run", "/nonexistent/shop.toml"}, 3, "", "/nonexistent/shop.toml: No such file or directory"},
      {{"desktop", "apps"}, 2, "", "error: desktop worker: "},
      {{"desktop", "inspect", "notepad"}, 1, "", "error: desktop worker: "},
      {{"usage-worker"}, 1, "", "usage-worker: no domains: nothing would be observed"},
      {{"install", "--server-url", "https://x"}, 1, "", "error: "},
      {{"run", "--config", "/nonexistent/agent.toml"}, 1, "", "error: /nonexistent/agent.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Finished finished = run_agent(c.args);
    EXPECT_EQ(finished.status, c.status) << finished.err;
    if (c.out.empty()) {
      EXPECT_EQ(finished.out, "");
    } else {
      EXPECT_NE(finished.out.find(c.out), std::string::npos) << finished.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(finished.err, "");
    } else {
      EXPECT_NE(finished.err.find(c.err), std::string::npos) << finished.err;
    }
  }
}

// A desktop test starts its own desktop worker, which this system does not have.
TEST(AgentCommandLine, ADesktopTestRunEndsTwoWhenItsWorkerDoesNotStart) {
  const tav::testing::TempDir dir{"e2e-desktop"};
  const std::filesystem::path file = dir.path() / "desktop.toml";
  std::ofstream(file) << R"(apiVersion = "v1"
kind = "Test"
metadata = { name = "notes", owner = "qa-desktop" }

[spec]
timeout = "1m"
script = "app.typeText('abc');"

[spec.desktop]
app = "notepad"
)";
  const Finished finished = run_agent({"test", "run", file.string()});
  EXPECT_EQ(finished.status, 2) << finished.out << finished.err;
  EXPECT_EQ(finished.out, "");
  EXPECT_THAT(finished.err, ::testing::StartsWith("error: desktop: "));
}

// The runner service stops at once when its server client cannot be built (here: a CA file with no
// certificate). Its failure is one error event of the log, which TAVOLIN_LOG may turn off.
TEST(AgentCommandLine, AFailedRunnerServiceIsOneErrorEventOfTheLog) {
  const tav::testing::TempDir dir{"e2e-service-fails"};
  const std::filesystem::path ca = dir.path() / "ca.pem";
  std::ofstream(ca) << "no certificate here\n";
  const testing::exe::Environment env = {{"TAVOLIN_SERVER_URL", "https://127.0.0.1:9"},
                                         {"TAVOLIN_ENROLLMENT_TOKEN", "enrol-e2e"},
                                         {"TAVOLIN_STATE_DIR", (dir.path() / "state").string()},
                                         {"TAVOLIN_CA_CERT", ca.string()},
                                         {"NO_COLOR", "1"}};
  const Finished logged = run_agent({"run"}, env);
  EXPECT_EQ(logged.status, 1) << logged.err;
  EXPECT_EQ(logged.out, "");
  EXPECT_THAT(logged.err,
              ::testing::MatchesRegex("[^\n]* ERROR tavolin_agent: [^\n]*holds no PEM certificate\n"));

  testing::exe::Environment silenced = env;
  silenced["TAVOLIN_LOG"] = "off";
  const Finished quiet = run_agent({"run"}, silenced);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST(AgentCommandLine, VersionNamesTheCommitItIsBuiltFrom) {
  const Finished finished = run_agent({"--version"});
  EXPECT_EQ(finished.status, 0);
  EXPECT_THAT(finished.out, ::testing::MatchesRegex("tavolin-agent [^ ]+ \\([0-9a-f]{12}(-dirty)?\\)\n"));
}

TEST(AgentCommandLine, WorkerSubcommandsLogNothingWhateverTheFilter) {
  const Finished finished =
      run_agent({"usage-worker", "--domains", "example.test"}, {{"TAVOLIN_LOG", "trace"}});
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err.find(" TRACE "), std::string::npos);
}

}  // namespace
}  // namespace tav::e2e
