/*
 * Checks where browser profiles are kept, how closed that directory has to be, and the lock and
 * state files inside a profile. The tests work on real directories with real modes and links, and
 * take the same lock twice within one process to see the second attempt refused. Failures are
 * compared by their text, so the wording is part of what is fixed here.
 */
#include "runner/browser/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::runner::browser {
namespace {

using tav::testing::FailsWith;
using tav::testing::Succeeds;
using ::tav::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The effective user id ends the name, so two users get different roots. The local_service flag
// changes nothing in the path here.
TEST(BrowserTempRoot, IsThisUsersDirectoryInTheSystemTemporaryDirectory) {
  const auto root = browser_temp_root(/*local_service=*/false);
  EXPECT_EQ(root,
            std::filesystem::temp_directory_path() / ("tavolin-browser-" + std::to_string(::geteuid())));
  EXPECT_EQ(browser_temp_root(/*local_service=*/true), root);
}

TEST(EnsurePrivateDir, CreatesAClosedDirectoryAndRefusesOthers) {
  TempDir temp;
  const auto root = temp.path() / "root";
  ASSERT_THAT(ensure_private_dir(root), Succeeds());
  struct stat info {};
  ASSERT_EQ(::lstat(root.c_str(), &info), 0);
  // The mask also covers the setuid, setgid and sticky bits, so the mode has to be exactly 0700.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_THAT(ensure_private_dir(root), Succeeds());

  const auto open_dir = temp.path() / "open";
  std::filesystem::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  EXPECT_THAT(ensure_private_dir(open_dir), FailsWith(HasSubstr("open to other users (mode 755)")));

  const auto link = temp.path() / "link";
  // The link leads to a directory that was accepted above, so the refusal comes from the link
  // itself.
  std::filesystem::create_directory_symlink(root, link);
  EXPECT_THAT(ensure_private_dir(link), FailsWith(link.string() + ": not a directory"));

  EXPECT_THAT(ensure_private_dir("relative/root"), FailsWith(HasSubstr("must be an absolute path")));
}

TEST(WriteProfileLock, IsExclusiveUntilClosedAndKeepsTheFile) {
  TempDir temp;
  auto first = write_profile_lock(temp.path());
  ASSERT_THAT(first, Succeeds());
  ::tav::testing::write_file(temp.path() / kProfileLockName, "kept");

  // The second attempt comes from the same process. A lock owned by the process, like a classic
  // fcntl lock, would be granted again here.
  EXPECT_THAT(write_profile_lock(temp.path()),
              FailsWith(StartsWith("locking " + temp.path().string() + ": ")));
  first.value().reset();
  // Locking again must open the file without truncating it, or the text written above would be
  // lost.
  EXPECT_THAT(write_profile_lock(temp.path()), Succeeds());
  EXPECT_EQ(::tav::testing::read_file(temp.path() / kProfileLockName), "kept");
}

TEST(WriteProfileLock, ReportsTheOpenErrorUnchanged) {
  TempDir temp;
  EXPECT_THAT(write_profile_lock(temp.path() / "missing"),
              FailsWith("No such file or directory (os error 2)"));
}

TEST(WriteLocalState, WritesThePasswordManagerSeed) {
  TempDir temp;
  ::tav::testing::write_file(temp.path() / "Local State",
                             "an older and much longer document that is replaced");
  ASSERT_THAT(write_local_state(temp.path()), Succeeds());
  // The pattern has to match the whole content, so a remaining tail of the longer old text would
  // fail it.
  EXPECT_THAT(::tav::testing::read_file(temp.path() / "Local State"),
              MatchesRegex(R"(\{"password_manager":\{"os_password_blank":true,)"
                           R"("os_password_last_changed":"1[0-9]{16}"\}\})"));
}

}  // namespace
}  // namespace tav::runner::browser
