/*
 * Exercises the directory that a run keeps on disk: making it under a root, recording downloads in
 * it, copying the completed ones to a keep directory and removing it. The fixture gives each test
 * its own root path. The download tests play the browser's part: they write a file named by its
 * guid into downloads_dir and add the matching DownloadRecord through lock_downloads, and only
 * then call keep_downloads. The last test checks the text helpers alone, without the disk.
 */
#include "runner/page/run_files.h"
#include "runner/page/downloads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/path_text.h"
#include "base/text/utf8.h"
#include "testing/eventually.h"

namespace tav::runner::page {
namespace {

namespace fs = std::filesystem;

class RunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's directories.
    root_ = fs::temp_directory_path() / ("tav-run-files-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left. The root is not created here,
    // so create_run_files has to make it too.
    fs::remove_all(root_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  fs::path root_;
};

TEST_F(RunFilesTest, MakesTheRunsDirectoryAndRemovesItWhenLetGo) {
  auto files = create_run_files(root_, std::nullopt, DownloadBounds{});
  ASSERT_TRUE(files.has_value()) << files.error().text();
  const fs::path dir = files.value()->dir();
  EXPECT_EQ(dir.parent_path(), root_);
  EXPECT_TRUE(fs::is_directory(dir / "uploads"));
  EXPECT_TRUE(fs::is_directory(downloads_dir(*files.value())));
  // A second run under the same root, while the first is alive, must get a directory of its own.
  auto second = create_run_files(root_, std::nullopt, DownloadBounds{});
  ASSERT_TRUE(second.has_value());
  const fs::path second_dir = second.value()->dir();
  EXPECT_NE(second_dir, dir);
  // Letting go of the owner is what removes the directory. The removal need not be finished when
  // reset returns, so the test polls for it, and the checks after the poll tell which directory is
  // still there.
  files.value().reset();
  second.value().reset();
  std::error_code error;
  tav::testing::eventually([&] { return !fs::exists(dir, error) && !fs::exists(second_dir, error); });
  EXPECT_FALSE(fs::exists(dir, error));
  EXPECT_FALSE(fs::exists(second_dir, error));
}

TEST_F(RunFilesTest, KeepsCompletedDownloadsInTheirOrder) {
  const fs::path keep = root_ / "kept";
  auto files = create_run_files(root_, keep, DownloadBounds{}).value();
  const struct {
    const char* guid;
    std::uint64_t number;
    const char* suggested;
    DownloadState state;
  } downloads[] = {
      {"g3", 3, "c.txt", DownloadState::Completed},        {"g1", 1, "../a.txt", DownloadState::Completed},
      {"g2", 2, "b.txt", DownloadState::Completed},        {"g4", 100, "d.txt", DownloadState::Completed},
      {"g5", 5, "running.txt", DownloadState::InProgress}, {"g6", 6, "failed.txt", DownloadState::Failed}};
  // The records go in out of order, so the numbers in the kept names must come from `number` and
  // not from the order of insertion.
  for (const auto& download : downloads) {
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before keep_downloads copies it.
    std::ofstream(downloads_dir(*files) / download.guid) << download.suggested;
    // What lock_downloads returns is also a temporary, so the lock is released before the next use
    // of the records.
    files->lock_downloads()->emplace(download.guid, DownloadRecord{.guid = download.guid,
                                                                   .number = download.number,
                                                                   .file_name = download.guid,
                                                                   .suggested_name = download.suggested,
                                                                   .state = download.state});
  }
  // Failed counts as finished: only g5, still in progress, is listed.
  EXPECT_EQ(unfinished_download_guids(*files), std::vector<std::string>{"g5"});
  keep_downloads(*files);
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(keep)) kept.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no particular order.
  std::sort(kept.begin(), kept.end());
  // Numbers are padded to two digits, so 1 gives "01" and 100 stays as it is. "../a.txt" loses its
  // leading dots and its slash becomes an underscore, which gives "01-_a.txt". The running and the
  // failed download are not kept.
  EXPECT_EQ(kept, (std::vector<std::string>{"01-_a.txt", "02-b.txt", "03-c.txt", "100-d.txt"}));
  EXPECT_TRUE(fs::exists(downloads_dir(*files) / "g1"));  // copied, not moved
  remove_run_dir(files->dir());
  EXPECT_FALSE(fs::exists(files->dir()));
  remove_run_dir(files->dir());  // already gone: nothing to do
}

// 128 characters of a name that are not ASCII can be more bytes than a file name may hold: the kept
// name is cut again to 255 bytes, on a character boundary, and the file is still kept.
TEST_F(RunFilesTest, KeepsDownloadsWhoseNamesAreLongInBytes) {
  const auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // With the prefix "01-", the ascii name is 3 + 128 = 131 bytes and is not cut. The two-byte name
  // would be 3 + 256 = 259 and is cut to 3 + 126 * 2 = 255. In the last case "1234-ab" takes 7
  // bytes and 82 three-byte characters fit after it, so the name ends at 253.
  const struct {
    const char* label;
    std::uint64_t number;
    std::string suggested;
  } cases[] = {
      {"ascii", 1, std::string(300, 'x')},
      {"two-byte letters", 2, repeated("\xc3\xa9", 200)},
      {"cjk", 3, repeated("\xe6\x96\x87", 200)},
      {"cjk with an extension", 4, repeated("\xe5\xa0\xb1", 100) + ".pdf"},
      {"four-byte characters", 5, repeated("\xf0\x9f\x93\x84", 100)},
      {"cjk after a prefix that leaves no whole character at 255", 1234,
       "ab" + repeated("\xe6\x96\x87", 150)},
  };
  const fs::path keep = root_ / "kept";
  auto files = create_run_files(root_, keep, DownloadBounds{}).value();
  for (const auto& download : cases) {
    const std::string guid = "g" + std::to_string(download.number);
    // The label is the file's content, so each kept file can be traced back to its case.
    std::ofstream(downloads_dir(*files) / guid) << download.label;
    files->lock_downloads()->emplace(guid, DownloadRecord{.guid = guid,
                                                          .number = download.number,
                                                          .file_name = guid,
                                                          .suggested_name = download.suggested,
                                                          .state = DownloadState::Completed});
  }
  keep_downloads(*files);
  // The count also catches two downloads that were cut to one name and overwrote each other.
  std::size_t kept_files = 0;
  for (const auto& entry : fs::directory_iterator(keep)) {
    const std::string name = path_to_utf8(entry.path().filename());
    EXPECT_LE(name.size(), 255u) << name;
    ++kept_files;
  }
  EXPECT_EQ(kept_files, std::size(cases));
  for (const auto& download : cases) {
    SCOPED_TRACE(download.label);
    const std::string kept = kept_download_name(download.number, download.suggested);
    EXPECT_LE(kept.size(), 255u);
    EXPECT_TRUE(text::is_valid_utf8(kept));
    // The name as it would be without the byte limit; the kept name must be a prefix of it.
    std::string whole = std::to_string(download.number) + "-" + safe_download_name(download.suggested);
    if (download.number < 10) whole.insert(0, "0");
    EXPECT_EQ(whole.substr(0, kept.size()), kept);
    // Cut only as far as a character boundary needs.
    if (kept != whole) {
      // A UTF-8 character has at most four bytes, so stopping at a boundary gives up at most
      // three: a cut name has 252 to 255 bytes.
      EXPECT_GT(kept.size(), 255u - 4u);
    }
    std::ifstream read(keep / path_from_utf8(kept));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, download.label);
  }
  EXPECT_EQ(kept_download_name(7, "report.pdf"), "07-report.pdf");
  EXPECT_EQ(kept_download_name(100, ""), "100-download");
}

TEST(RunFiles, WritesBoundsAndSafeNames) {
  // The largest unit that divides the size evenly is used, so nothing is rounded: 1,049,600 is
  // 1025 * 1024, while 1,536 is no whole number of KiB and stays in bytes.
  EXPECT_EQ(format_byte_size(5'242'880), "5 MiB");
  EXPECT_EQ(format_byte_size(1'049'600), "1025 KiB");
  EXPECT_EQ(format_byte_size(1'536), "1536 bytes");
  EXPECT_EQ(format_byte_size(0), "0 bytes");
  EXPECT_EQ(safe_download_name("report (1).pdf"), "report (1).pdf");
  // Leading dots are dropped, so "..." has nothing left and falls back to "download", as the empty
  // name does.
  EXPECT_EQ(safe_download_name("..hidden"), "hidden");
  EXPECT_EQ(safe_download_name("a/b\\c:d"), "a_b_c_d");
  EXPECT_EQ(safe_download_name("..."), "download");
  EXPECT_EQ(safe_download_name(""), "download");
  // The limit here counts characters, not bytes; the byte limit belongs to kept_download_name.
  EXPECT_EQ(safe_download_name(std::string(200, 'x')).size(), 128u);
  EXPECT_EQ(safe_download_name("résumé.txt"), "résumé.txt");
}

}  // namespace
}  // namespace tav::runner::page
