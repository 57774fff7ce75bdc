/*
 * Runs the removal of browser profiles on real directories: how a tree and a single profile are
 * deleted, and which leftovers a sweep of a root may take. The tests build the directories by
 * hand, hold or release a profile's lock through write_profile_lock, and then look at what is
 * still on disk. A sweep is judged by its returned count and by the paths that survive it. In the
 * long sweep test the order matters, since the later sweeps work on what the first one left.
 */
#include "runner/browser/profile_cleanup.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/uuid.h"
#include "runner/browser/profile.h"
#include "testing/temp_dir.h"

namespace tav::runner::browser {
namespace {

using namespace std::chrono_literals;
using ::tav::testing::TempDir;
namespace fs = std::filesystem;

// Three ids in the plain form, one in braces and one without hyphens. The braced one is swept
// below once it is old, so that spelling counts as an id as well.
constexpr char kId1[] = "01890a5d-ac96-774b-bcce-b302099a8057";
constexpr char kId2[] = "01890a5d-ac96-774b-bcce-b302099a8058";
constexpr char kId3[] = "01890a5d-ac96-774b-bcce-b302099a8059";
constexpr char kId4[] = "{01890a5d-ac96-774b-bcce-b302099a805a}";
constexpr char kId5[] = "01890a5dac96774bbcceb302099a805b";

// Sets the modification time two minutes back, which is old enough for a profile without a lock
// file to be swept; UTIME_OMIT leaves the access time alone. Call it after the last write into the
// directory, because a new entry would bring the time back to now.
void make_old(const fs::path& path) {
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A profile as a launch leaves it: the lock file, some browser data, and its run-files directory.
void make_profile(const fs::path& root, const std::string& id) {
  ::tav::testing::write_file(root / (kProfilePrefix + id) / "Default" / "Preferences", "{}");
  ::tav::testing::write_file(root / (kProfilePrefix + id) / kProfileLockName, "");
  ::tav::testing::write_file(root / (kRunFilesPrefix + id) / "run" / "downloads" / "a.bin", "x");
}

TEST(RemoveTree, RemovesLinksAsLinksAndNeverWhatTheyPointTo) {
  TempDir temp;
  ::tav::testing::write_file(temp.path() / "outside" / "keep.txt", "keep");
  ::tav::testing::write_file(temp.path() / "tree" / "a" / "b" / "c.txt", "x");
  // One link to a directory and one to a file, both leading out of the tree, so a removal that
  // followed either would reach keep.txt.
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "tree" / "a" / "to-outside");
  fs::create_symlink(temp.path() / "outside" / "keep.txt", temp.path() / "tree" / "file-link");

  EXPECT_TRUE(remove_tree(temp.path() / "tree"));
  // symlink_status looks at the path itself, so a dangling link left there would still count as
  // existing and fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / "tree")));
  EXPECT_EQ(::tav::testing::read_file(temp.path() / "outside" / "keep.txt"), "keep");
  EXPECT_TRUE(remove_tree(temp.path() / "tree"));  // already gone counts as removed

  // Here the path handed in is itself a link. Following it would empty the outside directory.
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "top-link");
  EXPECT_TRUE(remove_tree(temp.path() / "top-link"));
  EXPECT_EQ(::tav::testing::read_file(temp.path() / "outside" / "keep.txt"), "keep");
}

// Three rounds with the same profile path: a singleton directory with nothing but the browser's
// files goes, one with a further file stays, and one under another kind of name stays although its
// content would fit.
TEST(RemoveProfileDir, RemovesTheBrowsersSingletonDirectoryOnlyWhenItHoldsNothingElse) {
  TempDir temp;
  const auto singleton = temp.path() / "org.chromium.Chromium.a1b2c3";
  ::tav::testing::write_file(singleton / "SingletonSocket", "");
  ::tav::testing::write_file(singleton / "SingletonCookie", "");
  const auto profile = temp.path() / "profile";
  ::tav::testing::write_file(profile / "Local State", "{}");
  // The link's target is what tells where the outer directory is, so it has to be read before the
  // profile is deleted.
  fs::create_symlink(singleton / "SingletonSocket", profile / "SingletonSocket");
  EXPECT_TRUE(remove_profile_dir(profile));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(singleton));

  ::tav::testing::write_file(singleton / "SingletonSocket", "");
  ::tav::testing::write_file(singleton / "other", "");
  ::tav::testing::write_file(profile / "Local State", "{}");
  fs::create_symlink(singleton / "SingletonSocket", profile / "SingletonSocket");
  // The profile still counts as removed although the singleton directory had to stay because of
  // the file named other.
  EXPECT_TRUE(remove_profile_dir(profile));
  EXPECT_TRUE(fs::exists(singleton / "other"));

  const auto unrelated = temp.path() / "unrelated";
  ::tav::testing::write_file(unrelated / "SingletonSocket", "");
  ::tav::testing::write_file(profile / "Local State", "{}");
  // The link has the expected name, but its target lies in a directory not named like the
  // browser's, so the link alone is no reason to delete there.
  fs::create_symlink(unrelated / "SingletonSocket", profile / "SingletonSocket");
  EXPECT_TRUE(remove_profile_dir(profile));
  EXPECT_TRUE(fs::exists(unrelated / "SingletonSocket"));
}

TEST(RemoveStaleProfiles, RemovesOnlyWhatEndedOwnersLeftBehind) {
  TempDir temp;
  const auto& root = temp.path();
  make_profile(root, kId1);  // lock held below: in use
  make_profile(root, kId2);  // lock free: its owner ended
  ::tav::testing::write_file(root / (kRunFilesPrefix + std::string(kId3)) / "x", "");  // orphaned run files
  ::tav::testing::write_file(root / (kProfilePrefix + std::string(kId4)) / "Default" / "x",
                             "");  // no lock, young
  ::tav::testing::write_file(root / "tavolin-chromium-not-a-uuid" / "x", "");
  ::tav::testing::write_file(root / (kRunFilesPrefix + std::string("file")), "");
  ::tav::testing::write_file(root / "elsewhere" / "keep.txt", "keep");
  // A well-formed profile name on a link: the sweep must leave both the link and the directory
  // behind it.
  fs::create_directory_symlink(root / "elsewhere", root / (kProfilePrefix + std::string(kId5)));

  // The lock lasts as long as this value holds it, so it is kept until the first sweep has been
  // checked.
  auto held = write_profile_lock(root / (kProfilePrefix + std::string(kId1)));
  ASSERT_TRUE(held.has_value());

  // The count is 2: kId2's profile and run files go together as one, and kId3's orphaned run files
  // are the other.
  EXPECT_EQ(remove_stale_profiles(root, 0ms), 2u);
  EXPECT_TRUE(fs::exists(root / (kProfilePrefix + std::string(kId1))));
  EXPECT_TRUE(fs::exists(root / (kRunFilesPrefix + std::string(kId1))));
  EXPECT_FALSE(fs::exists(root / (kProfilePrefix + std::string(kId2))));
  EXPECT_FALSE(fs::exists(root / (kRunFilesPrefix + std::string(kId2))));
  EXPECT_FALSE(fs::exists(root / (kRunFilesPrefix + std::string(kId3))));
  // A directory without a lock file may belong to a launch that has created it and not yet locked
  // it, so a young one is kept.
  EXPECT_TRUE(fs::exists(root / (kProfilePrefix + std::string(kId4))));
  EXPECT_TRUE(fs::exists(root / "tavolin-chromium-not-a-uuid" / "x"));
  EXPECT_TRUE(fs::exists(root / (kRunFilesPrefix + std::string("file"))));
  // exists on the bare path would follow the link and report on elsewhere, even though the link is
  // what is being checked.
  EXPECT_TRUE(fs::exists(fs::symlink_status(root / (kProfilePrefix + std::string(kId5)))));
  EXPECT_EQ(::tav::testing::read_file(root / "elsewhere" / "keep.txt"), "keep");

  // With the lock released, kId1 is a leftover like kId2 was, and its youth does not protect it.
  // Together with the aged kId4 this makes the 2 expected below.
  held.value().reset();
  make_old(root / (kProfilePrefix + std::string(kId4)));
  EXPECT_EQ(remove_stale_profiles(root, 5s), 2u);
  EXPECT_FALSE(fs::exists(root / (kProfilePrefix + std::string(kId1))));
  EXPECT_FALSE(fs::exists(root / (kRunFilesPrefix + std::string(kId1))));
  EXPECT_FALSE(fs::exists(root / (kProfilePrefix + std::string(kId4))));
  // What remains is the two malformed names, the link and elsewhere, none of which a sweep takes.
  EXPECT_EQ(remove_stale_profiles(root, 0ms), 0u);
}

// Launches lock their new profiles while other runners sweep the same root: a lock file that a
// sweep could see before its owner held it would let the sweep remove a profile in use.
TEST(RemoveStaleProfiles, NeverRemovesAProfileWhileItsLockIsBeingTaken) {
  TempDir temp;
  const auto& root = temp.path();
  // Declared after temp, so on every way out, a failed assertion included, the thread is stopped
  // and joined before the directory it sweeps is deleted.
  std::jthread sweeper([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) (void)remove_stale_profiles(root, 0ms);
  });
  for (int i = 0; i < 5000; ++i) {
    // A fresh id for each round, so no round meets a name that the sweeper handled earlier.
    const auto profile = root / (kProfilePrefix + Uuid::new_v7().to_string());
    fs::create_directory(profile);
    // Between the creation above and this call the directory has no lock file, which is one of the
    // moments in which the sweeper may come by.
    auto lock = write_profile_lock(profile);
    ASSERT_TRUE(lock.has_value()) << "launch " << i << ": " << lock.error().text();
    ASSERT_TRUE(fs::exists(profile / kProfileLockName)) << "launch " << i << "'s profile was swept";
    // The launch's own clean-up, before it lets go of the lock, keeps the root small.
    ASSERT_TRUE(remove_tree(profile));
  }
}

TEST(RemoveStaleProfiles, LeavesARootThatOthersCanWriteTo) {
  TempDir temp;
  make_profile(temp.path(), kId2);
  // The profile's lock is free, so in a closed root it would be swept. Mode 0777 is the one
  // difference, and it makes the sweep leave the whole root alone.
  ASSERT_EQ(::chmod(temp.path().c_str(), 0777), 0);
  EXPECT_EQ(remove_stale_profiles(temp.path(), 0ms), 0u);
  EXPECT_TRUE(fs::exists(temp.path() / (kProfilePrefix + std::string(kId2))));
  // A root that does not exist yields a count of 0, not an error.
  EXPECT_EQ(remove_stale_profiles(temp.path() / "missing", 0ms), 0u);
}

TEST(ProfileCleanupThread, RemovesBothDirectories) {
  TempDir temp;
  make_profile(temp.path(), kId1);
  profile_cleanup_thread(temp.path() / (kProfilePrefix + std::string(kId1)),
                         temp.path() / (kRunFilesPrefix + std::string(kId1)));
  // make_profile created two entries in the root, so an empty root proves both gone. Nothing waits
  // here, so the removal must be finished when the call returns.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace tav::runner::browser
