#include "platform/private_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::platform {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

class PrivateFileTest : public ::tav::testing::TempDirTest {
 protected:
  static std::string read(const fs::path& path) { return ::tav::testing::read_file(path); }

  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  // The names in `directory`, sorted.
  static std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PrivateFileTest, WritesTheWholeContentReadableByTheOwnerOnly) {
  const fs::path target = root_ / "state.json";
  // A permissive umask must not loosen the file, nor a strict one make it unreadable to the owner.
  for (const mode_t mask : {mode_t{0}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    const auto result = write_private_file(target, "{\"token\": \"x\"}");
    ::umask(previous);
    ASSERT_THAT(result, Succeeds());
    EXPECT_EQ(read(target), "{\"token\": \"x\"}");
    EXPECT_EQ(mode_of(target), 0600u);
  }
  EXPECT_THAT(names_in(root_), ElementsAre("state.json"));
}

TEST_F(PrivateFileTest, ReplacesAnExistingFileWholeAndMakesItPrivate) {
  const fs::path target = root_ / "config.json";
  std::ofstream(target) << "an older and much longer content that must not survive in part";
  fs::permissions(target, fs::perms(0644));
  ASSERT_THAT(write_private_file(target, "new"), Succeeds());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(PrivateFileTest, CreatesMissingFoldersAboveTheTarget) {
  const fs::path target = root_ / "a" / "b" / "entry.json";
  ASSERT_THAT(write_private_file(target, ""), Succeeds());
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(read(target), "");
}

TEST_F(PrivateFileTest, TheNextWriteRemovesWhatAnInterruptedOneLeft) {
  // Interrupted writes left "<name>.tmp"; older versions left "<name>.tmp." and 12 hex digits. Only
  // those names go: other files that merely look alike stay.
  const fs::path target = root_ / "state.json";
  for (const char* leftover :
       {"state.json.tmp", "state.json.tmp.0123456789ab", "state.json.tmp.ffffffffffff"}) {
    std::ofstream(root_ / leftover) << "{\"token\": \"secret\"}";
  }
  const std::vector<std::string> kept = {"config.json.tmp.0123456789ab", "state.json.tmp.0123456789",
                                         "state.json.tmp.0123456789AB",  "state.json.tmp.0123456789abc",
                                         "state.json.tmp.x123456789ab",  "state.json.tmp0123456789ab"};
  for (const auto& name : kept) std::ofstream(root_ / name) << "unrelated";
  ASSERT_THAT(write_private_file(target, "whole"), Succeeds());
  EXPECT_EQ(read(target), "whole");
  std::vector<std::string> expected = kept;
  expected.push_back("state.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root_), expected);
}

TEST_F(PrivateFileTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  // A directory in the target's place makes the final rename fail after the content was written.
  const fs::path target = root_ / "state.json";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  EXPECT_THAT(write_private_file(target, "content"), FailsWith(HasSubstr("(os error ")));
  EXPECT_THAT(names_in(root_), ElementsAre("state.json"));
  EXPECT_EQ(read(target / "inside"), "kept");
}

TEST_F(PrivateFileTest, FailsWhenAFolderCannotBeCreated) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_THAT(write_private_file(root_ / "file" / "state.json", "content"),
              FailsWith("Not a directory (os error 20)"));
  EXPECT_THAT(names_in(root_), ElementsAre("file"));
}

TEST_F(PrivateFileTest, RemovesALinkInTheTemporaryPlaceWithoutFollowingIt) {
  // A link planted at the temporary name or at an old-form one is removed itself: neither the file
  // it points to nor a missing one it names is touched or created.
  const fs::path target = root_ / "state.json";
  std::ofstream(root_ / "victim") << "kept";
  fs::create_symlink(root_ / "victim", root_ / "state.json.tmp");
  fs::create_symlink(root_ / "elsewhere", root_ / "state.json.tmp.00000000abcd");
  ASSERT_THAT(write_private_file(target, "content"), Succeeds());
  EXPECT_EQ(read(root_ / "victim"), "kept");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_THAT(names_in(root_), ElementsAre("state.json", "victim"));
}

TEST_F(PrivateFileTest, AFolderInTheTemporaryPlaceFailsTheWriteAndStays) {
  // What cannot be removed is not written through either: the exclusive creation fails.
  const fs::path target = root_ / "state.json";
  fs::create_directory(root_ / "state.json.tmp");
  EXPECT_THAT(write_private_file(target, "content"), FailsWith("File exists (os error 17)"));
  EXPECT_THAT(names_in(root_), ElementsAre("state.json.tmp"));
}

}  // namespace
}  // namespace tav::platform
