#include "agent/cli/agent_main.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "runner/browser/profile.h"
#include "testing/temp_dir.h"

namespace tav::agent::cli {
namespace {

namespace fs = std::filesystem;

// Points the system's temporary directory (and so the browser temp root) at `dir` for its life.
class TempDirectoryOverride {
 public:
  explicit TempDirectoryOverride(const fs::path& dir) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirectoryOverride() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TempDirectoryOverride(const TempDirectoryOverride&) = delete;
  TempDirectoryOverride& operator=(const TempDirectoryOverride&) = delete;

 private:
  std::optional<std::string> old_;
};

// The sweep of leftover browser profiles had no caller, so every ended browser's profile stayed on
// disk until the next launch; a command must sweep them when it starts.
TEST(RunAgentCommand, SweepsTheProfilesOfEndedBrowsersFirst) {
  ::tav::testing::TempDir temp("sweep");
  const TempDirectoryOverride tmpdir(temp.path());
  const fs::path root = runner::browser::browser_temp_root(false);
  ASSERT_EQ(root.parent_path(), temp.path());
  ASSERT_TRUE(runner::browser::ensure_private_dir(root).has_value());
  const std::string id = "01890a5d-ac96-774b-bcce-b302099a8058";
  const fs::path profile = root / (runner::browser::kProfilePrefix + id);
  const fs::path files = root / (runner::browser::kRunFilesPrefix + id);
  ::tav::testing::write_file(profile / "Default" / "Preferences", "{}");
  ::tav::testing::write_file(profile / runner::browser::kProfileLockName,
                             "");  // not locked: its browser ended
  ::tav::testing::write_file(files / "run" / "a.bin", "x");

  async::Runtime runtime;
  // A command that fails at once; the sweep comes before it either way.
  EXPECT_EQ(run_agent_command(UsageWorker{}, runtime), 1);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(files));
}

}  // namespace
}  // namespace tav::agent::cli
