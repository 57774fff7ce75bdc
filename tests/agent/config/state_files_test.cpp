/*
 * Exercises the reading and writing of `state.json` and `config.json` in a real directory that the
 * fixture provides as `root_`. What a write function stores is checked as raw text and then read
 * back, while hand-written contents go to the read function to pin what it accepts and how it
 * words a refusal. A missing file reads as a successful result holding an empty optional, which
 * keeps it apart from the error for a file that exists but cannot be read.
 */
#include "agent/config/state_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::agent::config {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::tav::testing::Succeeds;
using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

using StateFiles = ::tav::testing::TempDirTest;

const State kState{.server_url = "https://tavolin.example", .instance_id = "inst-1", .token = "t0k"};

TEST_F(StateFiles, StateIsWrittenIndentedAndPrivatelyAndReadsBack) {
  // Neither level of this path has been created, so the write has to make the directories itself.
  const auto state_dir = root_ / "missing" / "state";
  ASSERT_THAT(write_state_file(state_dir, kState), Succeeds());
  // The whole text is compared, so the member order, the indent of two spaces and the lack of a
  // final newline are all fixed here.
  EXPECT_EQ(read("missing/state/state.json"),
            "{\n  \"server_url\": \"https://tavolin.example\",\n  \"instance_id\": \"inst-1\",\n  \"token\": "
            "\"t0k\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat((state_dir / "state.json").c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves reading and writing to the owner and nothing to
  // group or others, because the file holds the token.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(read_state_file(state_dir), HasValue(Optional(Eq(kState))));
}

// Before, a FIFO as state.json held the start for ever, and SIGINT no longer ended it.
TEST_F(StateFiles, AStateFileThatIsNoRegularFileIsRefusedAtOnce) {
  // Nothing opens the other end of this FIFO, so a plain blocking open for reading would never
  // return; the test ends only if the reader avoids that.
  ASSERT_EQ(::mkfifo((root_ / "state.json").c_str(), 0600), 0);
  EXPECT_THAT(read_state_file(root_), FailsWith(HasSubstr("not a regular file")));
}

TEST_F(StateFiles, ReadsStateFilesByTheRecordRules) {
  const std::string path = (root_ / "state.json").string();
  struct Case {
    const char* what;
    const char* content;
    const char* message;  // nullptr: reads as `kState`
  };
  // The array form gives the fields by position: server_url, instance_id, token. An array of two
  // is therefore one short and is refused by its length, while the object form names the missing
  // field.
  const Case cases[] = {
      {"extra member",
       R"({"token":"t0k","extra":{"a":[1]},"instance_id":"inst-1","server_url":"https://tavolin.example"})",
       nullptr},
      {"array form", R"(["https://tavolin.example","inst-1","t0k"])", nullptr},
      {"empty file", "", "EOF while parsing"},
      {"cut short", R"({"server_url":"https://tav)", "EOF while parsing"},
      {"no token", R"({"server_url":"s","instance_id":"i"})", "missing field `token`"},
      {"token twice", R"({"server_url":"s","instance_id":"i","token":"a","token":"b"})",
       "duplicate field `token`"},
      {"short array", R"(["s","i"])", "invalid length 2"},
      // The token is a secret: its value is never shown.
      {"token of another kind", R"({"server_url":"s","instance_id":"i","token":123456})",
       "invalid type: integer, expected a string"},
      {"trailing text", R"(["s","i","t"] x)", "line 1 column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("state.json", c.content);
    if (c.message == nullptr) {
      EXPECT_THAT(read_state_file(root_), HasValue(Optional(Eq(kState))));
    } else {
      EXPECT_THAT(read_state_file(root_), FailsWith(AllOf(StartsWith(path + ": "), HasSubstr(c.message))));
    }
  }
}

TEST_F(StateFiles, AMissingFileIsNoneAndAnUnreadableOneIsAnError) {
  EXPECT_THAT(read_state_file(root_), HasValue(Eq(std::nullopt)));
  EXPECT_THAT(read_applied_config(root_), HasValue(Eq(std::nullopt)));
  // A directory under the file's name exists but cannot be read as a file. Unlike a file without
  // read permission, it gives the error to root as well.
  std::filesystem::create_directory(root_ / "state.json");
  EXPECT_THAT(read_state_file(root_),
              FailsWith((root_ / "state.json").string() + ": Is a directory (os error 21)"));
}

TEST_F(StateFiles, ALeftoverTemporaryFileDoesNotStopTheNextWrite) {
  // Half an object under the temporary name is what an interrupted write could leave. The next
  // write must get past it and the read must return the full record.
  write("state.json.tmp", "{\"half\":");
  EXPECT_THAT(write_state_file(root_, kState), Succeeds());
  EXPECT_THAT(read_state_file(root_), HasValue(Optional(Eq(kState))));
}

TEST_F(StateFiles, AppliedConfigIsStoredWithoutSecretValues) {
  wire::TavolinAgentConfig config{.abi = 1, .revision = 7};
  config.monitors.push_back(
      wire::TavolinAgentMonitor{.name = "login",
                                .interval = "5m",
                                .timeout = "1m",
                                .test = spec::TavolinAgentTest{.name = "login", .script = "x"}});
  config.secrets = {{"password", "hunter2"}};
  const Applied applied{.artifact = "cfg-7", .config = config};

  ASSERT_THAT(write_applied_config(root_, applied), Succeeds());
  // Secrets are left out of the stored text only; the caller's value keeps its one entry.
  EXPECT_EQ(applied.config.secrets.size(), 1u);
  const std::string text = read("config.json");
  EXPECT_THAT(text, ::testing::Not(HasSubstr("hunter2")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("secrets")));
  EXPECT_THAT(text, StartsWith("{\n  \"artifact\": \"cfg-7\",\n  \"config\": {\n    \"abi\": 1,\n"));
  EXPECT_EQ(text.back(), '}');

  // The stored text has no `secrets` member at all, so the reader must accept its absence and
  // yield an empty list. Everything else has to survive the round trip.
  Applied expected = applied;
  expected.config.secrets.clear();
  EXPECT_THAT(read_applied_config(root_), HasValue(Optional(Eq(expected))));
}

TEST_F(StateFiles, DroppingTheAppliedConfigRemovesTheFileAndNeverFails) {
  // Nothing is stored yet, so this removal finds no file and must still succeed. The last call
  // goes further: there even the directory is missing.
  EXPECT_THAT(write_applied_config(root_, std::nullopt), Succeeds());
  ASSERT_THAT(write_applied_config(root_, Applied{.artifact = "a"}), Succeeds());
  EXPECT_TRUE(std::filesystem::exists(root_ / "config.json"));
  EXPECT_THAT(write_applied_config(root_, std::nullopt), Succeeds());
  EXPECT_FALSE(std::filesystem::exists(root_ / "config.json"));
  EXPECT_THAT(write_applied_config(root_ / "no" / "such" / "dir", std::nullopt), Succeeds());
}

}  // namespace
}  // namespace tav::agent::config
