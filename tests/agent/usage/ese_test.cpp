#include "agent/usage/ese.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/usage/srum_fixture.h"
#include "testing/result_matchers.h"

namespace tav::agent::usage {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::ElementsAre;
using namespace testing;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

TEST(ConvertColumn, TurnsRawBytesIntoValuesByColumnType) {
  const struct {
    const char* name;
    std::uint32_t type;
    std::vector<std::uint8_t> raw;
    EseValue value;
  } cases[] = {
      {"bit set", 1, bytes({2}), std::int64_t{1}},
      {"bit clear", 1, bytes({0}), std::int64_t{0}},
      {"bit empty", 1, {}, EseNull{}},
      {"byte", 2, bytes({200}), std::int64_t{200}},
      {"short", 3, bytes({0xFE, 0xFF}), std::int64_t{-2}},
      {"short cut", 3, bytes({1}), EseBytes{1}},
      {"long", 4, le32(-7), std::int64_t{-7}},
      {"long with two bytes", 4, bytes({1, 0}), EseBytes{1, 0}},
      {"currency", 5, bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), std::int64_t{-9223372036854775807 - 1 + 1}},
      {"single", 6,
       [] {
         float value = 1.5F;
         std::vector<std::uint8_t> raw(4);
         std::memcpy(raw.data(), &value, 4);
         return raw;
       }(),
       1.5},
      {"double", 7, f64(2.25), 2.25},
      {"double cut", 7, bytes({1, 2, 3}), EseBytes{1, 2, 3}},
      {"date", 8, f64(45000.5), EseDateTime{45000.5}},
      {"text utf-16", 10, utf16("héllo"), std::string("héllo")},
      {"long text odd length is utf-8", 12, bytes({'a', 'b', 'c', 0, 0}), std::string("abc")},
      {"unsigned long", 14, bytes({0xFF, 0xFF, 0xFF, 0xFF}), std::int64_t{4294967295}},
      {"long long", 15, bytes({1, 0, 0, 0, 0, 0, 0, 0}), std::int64_t{1}},
      {"unsigned short", 17, bytes({0xFF, 0xFF}), std::int64_t{65535}},
      {"guid", 16, bytes({1, 2}), EseBytes{1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_column(c.type, c.raw), c.value);
  }
}

TEST(DecodeEseText, ReadsEvenLengthsAsUtf16AndDropsTrailingNuls) {
  EXPECT_EQ(decode_ese_text(utf16("C:\\x")), "C:\\x");
  EXPECT_EQ(decode_ese_text(bytes({'a', 'b', 0xFF})), "ab\xEF\xBF\xBD");
  EXPECT_EQ(decode_ese_text(bytes({0x00, 0xD8})), "\xEF\xBF\xBD");  // a lone surrogate
  EXPECT_EQ(decode_ese_text(bytes({'a', 0, 0})), "a");
  EXPECT_EQ(decode_ese_text({}), "");
}

class EseLayer : public ::testing::Test {
 protected:
  EseLayer() {
    api_.add_table(id_map_table({{1, 0, "x"}}));
    api_.add_table(timeline_table({}));
  }
  platform::FakeEseApi api_;
};

TEST_F(EseLayer, OpensReadOnlyWithRecoveryOffAndClosesInOrder) {
  auto db = open_ese_database(api_, "w\\SRUDB.dat", "w");
  ASSERT_TRUE(db);
  EXPECT_EQ(api_.text_parameters(), (std::map<std::uint32_t, std::string>{
                                        {0, "w\\"}, {1, "w\\"}, {2, "w\\"}, {34, "Off"}, {64, "4096"}}));
  close_ese_database(api_, db.value());
  EXPECT_THAT(
      api_.calls(),
      ElementsAre("JetCreateInstance tav-usage", "JetSetSystemParameter 0", "JetSetSystemParameter 1",
                  "JetSetSystemParameter 2", "JetSetSystemParameter 34", "JetSetSystemParameter 64",
                  "JetInit", "JetBeginSession", "JetAttachDatabase w\\SRUDB.dat 1",
                  "JetOpenDatabase w\\SRUDB.dat 1", "JetCloseDatabase 0", "JetEndSession 0", "JetTerm"));
  EXPECT_EQ(api_.open_handles(), 0);
}

TEST_F(EseLayer, AFailedOpenReleasesWhatItOpenedAndTheNextOpenSucceeds) {
  const struct {
    const char* operation;
    const char* error;
    std::vector<std::string> tail;  // the calls after the failing one
  } cases[] = {
      {"JetCreateInstance", "JetCreateInstance: JET error -1", {}},
      {"JetSetSystemParameter", "JetSetSystemParameter path: JET error -1", {"JetTerm"}},
      {"JetInit", "JetInit: JET error -1", {"JetTerm"}},
      {"JetBeginSession", "JetBeginSession: JET error -1", {"JetTerm"}},
      {"JetAttachDatabase", "JetAttachDatabase: JET error -550", {"JetEndSession 0", "JetTerm"}},
      {"JetOpenDatabase", "JetOpenDatabase: JET error -1", {"JetEndSession 0", "JetTerm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    api_.clear_calls();
    api_.fail(c.operation, std::string(c.operation) == "JetAttachDatabase" ? -550 : -1, 1);
    EXPECT_THAT(open_ese_database(api_, "db", "w"), FailsWith(c.error));
    const auto calls = api_.calls();
    const std::vector<std::string> tail(calls.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                                        calls.end());
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(api_.open_handles(), 0);
    auto again = open_ese_database(api_, "db", "w");
    ASSERT_TRUE(again);
    close_ese_database(api_, again.value());
  }
}

TEST_F(EseLayer, FindsColumnsWhateverTheirCaseAndLeavesMissingOnesUnfound) {
  auto db = open_ese_database(api_, "db", "w");
  ASSERT_TRUE(db);
  api_.clear_calls();
  EXPECT_THAT(
      column_ids(api_, db.value(), std::string(kAppTimelineTable),
                 {"TimeStamp", "UserInputS", "Missing", "timestamp"}),
      HasValue(ElementsAre(ColumnRef{1, 2, 8}, ColumnRef{1, 5, 4}, ColumnRef{0, 0, 0}, ColumnRef{0, 0, 0})));
  EXPECT_THAT(api_.calls(),
              ElementsAre("JetOpenTable " + std::string(kAppTimelineTable) + " 4", "JetGetTableColumnInfo",
                          "JetCloseTable column list", "JetCloseTable " + std::string(kAppTimelineTable)));
  close_ese_database(api_, db.value());
}

TEST_F(EseLayer, AFailedRetrievalClosesTheListThenTheTable) {
  auto db = open_ese_database(api_, "db", "w");
  ASSERT_TRUE(db);
  api_.clear_calls();
  api_.fail("JetRetrieveColumn", -1047, 1);
  EXPECT_THAT(column_ids(api_, db.value(), std::string(kIdMapTable), {"IdIndex"}),
              FailsWith("JetRetrieveColumn size: JET error -1047"));
  api_.fail("JetMove", -1048, 1);
  EXPECT_THAT(column_ids(api_, db.value(), std::string(kIdMapTable), {"IdIndex"}),
              FailsWith("JetMove over columns: JET error -1048"));
  api_.fail("JetGetTableColumnInfo", -1049, 1);
  EXPECT_THAT(column_ids(api_, db.value(), std::string(kIdMapTable), {"IdIndex"}),
              FailsWith("JetGetTableColumnInfo: JET error -1049"));
  EXPECT_THAT(open_table(api_, db.value(), "Nope"), FailsWith("JetOpenTable Nope: JET error -1305"));
  const std::string table = "JetCloseTable " + std::string(kIdMapTable);
  EXPECT_THAT(api_.calls(), ElementsAre("JetOpenTable SruDbIdMapTable 4", "JetGetTableColumnInfo",
                                        "JetCloseTable column list", table, "JetOpenTable SruDbIdMapTable 4",
                                        "JetGetTableColumnInfo", "JetCloseTable column list", table,
                                        "JetOpenTable SruDbIdMapTable 4", "JetGetTableColumnInfo", table,
                                        "JetOpenTable Nope 4"));
  close_ese_database(api_, db.value());
  EXPECT_EQ(api_.open_handles(), 0);
}

}  // namespace
}  // namespace tav::agent::usage
