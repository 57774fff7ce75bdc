#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/record/recorder.h"
#include "testing/temp_dir.h"

namespace tav::desktop::record {
namespace {

TEST(RecordOutput, TheDocumentGoesToAFileOrTheStandardOutput) {
  tav::testing::TempDir dir;
  std::string out;
  std::string err;
  auto to_out = [&](std::string_view text) { out += text; };
  auto to_err = [&](std::string_view text) { err += text; };
  std::string path = (dir.path() / "recorded.toml").string();
  EXPECT_EQ(write_record_output("doc", 3, path, to_out, to_err), 0);
  EXPECT_EQ(err, "Wrote recorded Test TOML (3 events) to " + path + "\n");
  std::ifstream written(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "doc");
  err.clear();
  std::string bad = (dir.path() / "missing" / "x.toml").string();
  EXPECT_EQ(write_record_output("doc", 3, bad, to_out, to_err), 1);
  EXPECT_EQ(err, "error: writing " + bad + ": No such file or directory\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(write_record_output("doc", 3, std::nullopt, to_out, to_err), 0);
  EXPECT_EQ(out, "doc");
}

}  // namespace
}  // namespace tav::desktop::record
