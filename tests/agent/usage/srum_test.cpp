#include "agent/usage/srum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/usage/srum_fixture.h"
#include "platform/fakes/fake_usage_sources.h"
#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::agent::usage {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

constexpr std::int64_t kTenSeconds = 1'700'000'000 / 3600 * 3600;  // some hour, "10:00"
constexpr double kSrumTen = static_cast<double>(kTenSeconds);

TEST(RunEsentutl, ExplainsAFailedRunWithItsOutput) {
  platform::FakeSrumFiles files;
  files.on_run([](const std::vector<std::string>& args) -> Result<platform::ToolRun> {
    if (args[0] == "/y")
      return platform::ToolRun{1, "  Operation terminated with error -1032 (JET_errFileAccessDenied)\r\n"};
    if (args[0] == "/r") return platform::ToolRun{0xC0000005, "crash"};
    return Error("The system cannot find the file specified. (os error 2)");
  });
  EXPECT_THAT(
      run_esentutl(files, {"/y", "a", "/d", "b"}),
      FailsWith(
          "esentutl /y a /d b: exit code: 1 \u2014 the live database can only be copied as LocalSystem\n"
          "Operation terminated with error -1032 (JET_errFileAccessDenied)"));
  EXPECT_THAT(run_esentutl(files, {"/r"}), FailsWith("esentutl /r: exit code: 0xc0000005\ncrash"));
  EXPECT_THAT(run_esentutl(files, {"/x"}),
              FailsWith("The system cannot find the file specified. (os error 2)"));
}

class SrumRead : public tav::testing::TempDirTest {
 protected:
  SrumRead() {
    files_.set_entries({{"SRUDB.dat", "C:\\Windows\\System32\\sru\\SRUDB.dat"},
                        {"SRU00001.log", "C:\\Windows\\System32\\sru\\SRU00001.log"},
                        {"sru.x", "C:\\Windows\\System32\\sru\\sru.x"},
                        {"other.txt", "C:\\Windows\\System32\\sru\\other.txt"},
                        {std::nullopt, "C:\\Windows\\System32\\sru\\SRU\xff"}});
    auto matcher = compile_products({{"Word", {"winword.exe"}}, {"Terminal", {"microsoft.windowsterminal"}}},
                                    wire::UnmappedPolicy::Bucket);
    matcher_ = matcher.value();
  }

  platform::FakeSrumFiles files_;
  platform::FakeEseApi api_;
  ProductMatcher matcher_;
};

TEST_F(SrumRead, CopiesTheDatabaseAndItsLogsAndGoesOnWhenALogFails) {
  files_.on_run([](const std::vector<std::string>& args) -> Result<platform::ToolRun> {
    if (args[1].ends_with(".log")) return platform::ToolRun{1, "busy"};
    return platform::ToolRun{};
  });
  auto copied = copy_srum(files_, root_ / "srum");
  ASSERT_THAT(copied, HasValue(root_ / "srum" / "SRUDB.dat"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "srum"));
  ASSERT_EQ(files_.runs().size(), 2U);
  EXPECT_EQ(files_.runs()[0], (std::vector<std::string>{"/y", "C:\\Windows\\System32\\sru\\SRUDB.dat", "/d",
                                                        (root_ / "srum" / "SRUDB.dat").string()}));
}

TEST_F(SrumRead, ACopyWithoutTheDatabaseFails) {
  files_.set_entries({{"SRU00001.log", "x"}});
  EXPECT_THAT(copy_srum(files_, root_ / "srum"), FailsWith("C:\\Windows\\System32\\sru holds no SRUDB.dat"));
  files_.set_entries({{"SRUDB.DAT", "x"}});
  files_.on_run([](const std::vector<std::string>&) -> Result<platform::ToolRun> {
    return platform::ToolRun{2, ""};
  });
  EXPECT_THAT(copy_srum(files_, root_ / "srum"),
              FailsWith("esentutl /y x /d " + (root_ / "srum" / "SRUDB.DAT").string() + ": exit code: 2\n"));
  files_.fail_listing("Access is denied. (os error 5)");
  EXPECT_THAT(copy_srum(files_, root_ / "srum"), FailsWith("Access is denied. (os error 5)"));
}

TEST_F(SrumRead, ReadsTheTimelineThroughTheIdMapIntoHourBuckets) {
  api_.add_table(id_map_table({{1, 0, "\\Device\\HarddiskVolume3\\Office\\WINWORD.EXE"},
                               {2, 3, "S-1-5-21-user"},
                               {3, 0, "Microsoft.WindowsTerminal_1.18.3181.0_x64__8wekyb3d8bbwe"},
                               {4, 0, "notepad.exe"},
                               {5, 0, ""}}));
  api_.add_table(timeline_table({{kSrumTen + 60, 1, 100, 40},
                                 {kSrumTen + 120, 1, 50, std::nullopt},
                                 {kSrumTen + 60, 2, 500, 500},  // a user id, not an app
                                 {kSrumTen + 3660, 3, 30, 30},
                                 {kSrumTen + 60, 4, 10, 10},
                                 {kSrumTen + 60, 5, 10, 10},     // empty text: skipped
                                 {kSrumTen + 60, 9, 10, 10}}));  // unknown id
  EXPECT_THAT(
      read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
      HasValue(ElementsAre(HourBucket{"Word", static_cast<std::int64_t>(kSrumTen), 150, 40},
                           HourBucket{"other", static_cast<std::int64_t>(kSrumTen), 10, 10},
                           HourBucket{"Terminal", static_cast<std::int64_t>(kSrumTen) + 3600, 30, 30})));
  EXPECT_EQ(api_.open_handles(), 0);
  EXPECT_THAT(files_.runs(), IsEmpty());
}

TEST_F(SrumRead, ADirtyCopyIsRecoveredOnceThenRead) {
  api_.add_table(id_map_table({{1, 0, "winword.exe"}}));
  api_.add_table(timeline_table({{kSrumTen + 60, 1, 10, 5}}));
  api_.fail("JetAttachDatabase", platform::kJetErrDatabaseDirtyShutdown);
  files_.on_run([this](const std::vector<std::string>& args) -> Result<platform::ToolRun> {
    if (args[0] == "/r") api_.recover();
    return platform::ToolRun{};
  });
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              HasValue(ElementsAre(HourBucket{"Word", static_cast<std::int64_t>(kSrumTen), 10, 5})));
  const std::string dir = root_.string();
  EXPECT_THAT(files_.runs(),
              ElementsAre(std::vector<std::string>{"/r", "SRU", "/i", "/l", dir, "/s", dir, "/d", dir}));
  EXPECT_EQ(api_.open_handles(), 0);
}

TEST_F(SrumRead, ACopyThatStaysDirtyReportsTheFirstAttempt) {
  api_.fail("JetAttachDatabase", platform::kJetErrDatabaseDirtyShutdown, 1);
  api_.fail("JetOpenDatabase", -1, 1);
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              FailsWith("after recovery (first attempt: JetAttachDatabase: JET error -550)"));
  files_.on_run([](const std::vector<std::string>&) -> Result<platform::ToolRun> {
    return platform::ToolRun{3, "no"};
  });
  api_.fail("JetAttachDatabase", platform::kJetErrDatabaseDirtyShutdown, 1);
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              FailsWith(::testing::StartsWith("esentutl /r SRU")));
  EXPECT_EQ(api_.open_handles(), 0);
}

TEST_F(SrumRead, NamesTheColumnsATableLacks) {
  api_.add_table(
      platform::FakeEseTable{std::string(kIdMapTable), {{"IdIndex", 1, 4}, {"IdBlob", 3, 11}}, {}});
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              FailsWith("SruDbIdMapTable lacks IdIndex, IdType or IdBlob"));
  api_.add_table(id_map_table({}));
  auto timeline = timeline_table({});
  timeline.columns.pop_back();
  api_.add_table(timeline);
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              FailsWith(std::string(kAppTimelineTable) + " lacks UserInputS"));
  timeline.columns.erase(timeline.columns.begin() + 2);
  api_.add_table(timeline);
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              FailsWith(std::string(kAppTimelineTable) + " lacks TimeStamp, AppId or InFocusS"));
  EXPECT_EQ(api_.open_handles(), 0);
}

TEST_F(SrumRead, AFailedMoveOverRowsEndsTheReadAndClosesEverything) {
  api_.add_table(id_map_table({{1, 0, "winword.exe"}}));
  api_.add_table(timeline_table({{kSrumTen, 1, 10, 5}}));
  api_.fail("JetMove", -1022, 1);
  // The first move walks the id map's column list; the table's rows come after.
  EXPECT_THAT(read_srum(api_, files_, root_ / "SRUDB.dat", root_, matcher_),
              FailsWith("JetMove over columns: JET error -1022"));
  EXPECT_EQ(api_.open_handles(), 0);
}

}  // namespace
}  // namespace tav::agent::usage
