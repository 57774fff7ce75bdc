/*
 * Runs write_local_result and output_evidence_sink against real temporary directories and compares
 * the files they leave byte for byte. Evidence can reach the disk in two ways: together with the
 * result, or item by item through the sink while the run is still going. In both cases result.json
 * comes last, so its presence means that the evidence before it was written. The failure tests
 * rest on that order.
 */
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

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails instead of throwing. Binary mode keeps line endings as they are on disk.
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
  // Neither level exists yet, so the write has to create the whole chain, and the frames folder
  // below it.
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
  // The comparison above uses the same serializer on both sides and would also hold for compact
  // JSON. This one pins the line break and the indent of two spaces.
  EXPECT_NE(json.find("\n  \"test\": \"t\""), std::string::npos);

  // A second run replaces files of the same names and leaves the others.
  ASSERT_TRUE(write_local_result(
      out, result_with({Evidence{"01-log-in.png", 0, EvidenceKind::Screenshot, "image/png", "new"}})));
  EXPECT_EQ(read_all(out / "01-log-in.png"), "new");
  EXPECT_EQ(read_all(out / "frames" / "0001.jpg"), "f1");
}

TEST(WriteLocalResult, StopsAtTheFirstFailure) {
  tav::testing::TempDir temp;
  // A directory already holds the name of the evidence file, which makes the write fail without
  // relying on permissions.
  std::filesystem::create_directories(temp.path() / "shot.png");
  EXPECT_FALSE(write_local_result(
      temp.path(), result_with({Evidence{"shot.png", 0, EvidenceKind::Screenshot, "image/png", "x"}})));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "result.json"));
}

// The run writes each item as it takes it, and keeps the entry without bytes: the file is on disk
// before the result, and the result leaves it as it is.
TEST(WriteLocalResult, ItemsWrittenAsTheRunWentAreLeftAsTheyAre) {
  tav::testing::TempDir temp;
  const auto out = temp.path() / "a" / "b";
  const auto sink = output_evidence_sink(out);
  ASSERT_TRUE(sink->write("01-log-in.png", "png"));
  ASSERT_TRUE(sink->write("frames/0001.jpg", "f1"));
  EXPECT_EQ(read_all(out / "01-log-in.png"), "png");
  EXPECT_EQ(read_all(out / "frames" / "0001.jpg"), "f1");
  EXPECT_FALSE(std::filesystem::exists(out / "result.json"));
  // The first two entries carry no bytes. If they were written again, 01-log-in.png would shrink
  // from three bytes to none. The third has bytes and is not marked as written, so it still has to
  // be stored here.
  const RunResult result = result_with(
      {Evidence{.part = "01-log-in.png", .step = 0, .kind = EvidenceKind::Screenshot, .written = true},
       Evidence{.part = "frames/0001.jpg", .step = 0, .kind = EvidenceKind::Frame, .written = true},
       Evidence{"02-pay.png", 1, EvidenceKind::Screenshot, "image/png", "pay"}});
  ASSERT_TRUE(write_local_result(out, result));
  EXPECT_EQ(read_all(out / "01-log-in.png"), "png");
  EXPECT_EQ(read_all(out / "frames" / "0001.jpg"), "f1");
  EXPECT_EQ(read_all(out / "02-pay.png"), "pay");
  EXPECT_EQ(read_all(out / "result.json"), write_run_result_pretty(result) + "\n");
}

// After its first failure the sink writes nothing more: the run keeps those items, and writing the
// result meets the failure again.
TEST(WriteLocalResult, TheSinkStopsAtItsFirstFailureAndTheResultMeetsIt) {
  tav::testing::TempDir temp;
  std::filesystem::create_directories(temp.path() / "shot.png");
  const auto sink = output_evidence_sink(temp.path());
  EXPECT_FALSE(sink->write("shot.png", "x"));
  // Nothing blocks the path of other.png, so this refusal can only come from the failure the sink
  // remembers.
  EXPECT_FALSE(sink->write("other.png", "y"));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "other.png"));
  EXPECT_FALSE(write_local_result(
      temp.path(), result_with({Evidence{"shot.png", 0, EvidenceKind::Screenshot, "image/png", "x"},
                                Evidence{"other.png", 0, EvidenceKind::Screenshot, "image/png", "y"}})));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "result.json"));
}

}  // namespace
}  // namespace tav::agent::local
