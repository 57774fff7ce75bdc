#include "agent/local/local_result.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace tav::agent::local {
namespace {

using runner::api::Evidence;
using runner::api::EvidenceKind;
using runner::api::RunResult;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult result_with(std::vector<Evidence> evidence) {
  RunResult result;
  result.test = "t";
  result.evidence = std::move(evidence);
  return result;
}

TEST(WriteLocalResult, WritesEvidenceFilesThenThePrettyResult) {
  tav::testing::TempDir temp;
  const auto out = temp.path() / "a" / "b";
  const RunResult result =
      result_with({Evidence{"01-log-in.png", 0, EvidenceKind::Screenshot, "image/png", "png"},
                   Evidence{"frames/0001.jpg", 0, EvidenceKind::Frame, "image/jpeg", "f1"},
                   Evidence{"frames/0002.jpg", 0, EvidenceKind::Frame, "image/jpeg", "f2"}});
  ASSERT_TRUE(write_local_result(out, result));
  EXPECT_EQ(read_all(out / "01-log-in.png"), "png");
  EXPECT_EQ(read_all(out / "frames" / "0002.jpg"), "f2");
  const std::string json = read_all(out / "result.json");
  EXPECT_EQ(json, write_run_result_pretty(result) + "\n");
  EXPECT_NE(json.find("\n  \"test\": \"t\""), std::string::npos);

  // A second run replaces files of the same names and leaves the others.
  ASSERT_TRUE(write_local_result(
      out, result_with({Evidence{"01-log-in.png", 0, EvidenceKind::Screenshot, "image/png", "new"}})));
  EXPECT_EQ(read_all(out / "01-log-in.png"), "new");
  EXPECT_EQ(read_all(out / "frames" / "0001.jpg"), "f1");
}

TEST(WriteLocalResult, StopsAtTheFirstFailure) {
  tav::testing::TempDir temp;
  std::filesystem::create_directories(temp.path() / "shot.png");
  EXPECT_FALSE(write_local_result(
      temp.path(), result_with({Evidence{"shot.png", 0, EvidenceKind::Screenshot, "image/png", "x"}})));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "result.json"));
}

}  // namespace
}  // namespace tav::agent::local
