// The executable's command line end to end: what a user sees on each stream, and the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_process.h"
#include "testing/temp_dir.h"

namespace tav::e2e {
namespace {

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
