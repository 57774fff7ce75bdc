// `desktop apps` and `desktop inspect` against a worker process over the platform fakes.
#include "agent/cli/desktop_tools.h"

#include <gtest/gtest.h>

#include "base/async/runtime.h"

namespace tav::agent::cli {
namespace {

struct Printed {
  std::string out;
  std::string err;
  DesktopToolIo io() {
    return DesktopToolIo{[this](std::string_view text) { out += text; },
                         [this](std::string_view text) { err += text; }};
  }
};

TEST(DesktopTools, AppsTablePadsNamesAndKinds) {
  EXPECT_EQ(apps_table({}), "NAME  KIND      TITLE\n");
  const std::vector<desktop::protocol::App> apps = {{"abc", "A", {}, "exe", "a"},
                                                    {"twelve-bytes", "B", {}, "packaged-x", "b"}};
  EXPECT_EQ(apps_table(apps),
            "NAME          KIND      TITLE\n"
            "abc           exe       A\n"
            "twelve-bytes  packaged-x  B\n");
}

TEST(DesktopTools, AppsAndInspectAskTheWorker) {
  async::Runtime runtime{2};
  Printed apps;
  auto status = runtime.run(
      apps_command(std::string(TAV_FAKE_PLATFORM_WORKER), "/nonexistent/agent.toml", false, apps.io()));
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0);
  EXPECT_EQ(apps.out, "NAME     KIND      TITLE\nnotepad  exe       Notepad\n");

  Printed inspected;
  status = runtime.run(inspect_command(std::string(TAV_FAKE_PLATFORM_WORKER), "/nonexistent/agent.toml",
                                       "notepad", std::nullopt, inspected.io()));
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0) << inspected.err;
  EXPECT_EQ(inspected.err, "Untitled - Notepad (C:\\Windows\\notepad.exe, pid 4000)\n");
  EXPECT_FALSE(inspected.out.empty());

  const std::filesystem::path picture = std::filesystem::temp_directory_path() / "tav-inspect-test.png";
  Printed captured;
  status = runtime.run(inspect_command(std::string(TAV_FAKE_PLATFORM_WORKER), "/nonexistent/agent.toml",
                                       "notepad", picture, captured.io()));
  EXPECT_EQ(status.value(), 0) << captured.err;
  EXPECT_TRUE(captured.err.ends_with("screenshot: " + picture.string() + " (800\u00d7600)\n"))
      << captured.err;
  std::filesystem::remove(picture);

  Printed refused;
  status = runtime.run(inspect_command(std::string(TAV_FAKE_PLATFORM_WORKER), "/nonexistent/agent.toml",
                                       "Paint", std::nullopt, refused.io()));
  EXPECT_EQ(status.value(), 1);
  EXPECT_EQ(refused.err, "error: no app Paint on this runner (tavolin-agent desktop apps lists them)\n");

  Printed missing;
  status = runtime.run(
      apps_command(std::string("/nonexistent/worker"), "/nonexistent/agent.toml", true, missing.io()));
  EXPECT_EQ(status.value(), 2);
  EXPECT_TRUE(missing.err.starts_with("error: desktop worker: starting /nonexistent/worker: "))
      << missing.err;

  // Before, a path that could not be read was started as "" and reported as "starting : …".
  for (const bool apps_tool : {true, false}) {
    SCOPED_TRACE(apps_tool ? "apps" : "inspect");
    Printed unreadable;
    const Error why("Access is denied. (os error 5)");
    status = apps_tool ? runtime.run(apps_command(why, "/nonexistent/agent.toml", false, unreadable.io()))
                       : runtime.run(inspect_command(why, "/nonexistent/agent.toml", "notepad", std::nullopt,
                                                     unreadable.io()));
    EXPECT_EQ(status.value(), apps_tool ? 2 : 1);
    EXPECT_EQ(unreadable.err, "error: Access is denied. (os error 5)\n");
    EXPECT_EQ(unreadable.out, "");
  }
}

}  // namespace
}  // namespace tav::agent::cli
