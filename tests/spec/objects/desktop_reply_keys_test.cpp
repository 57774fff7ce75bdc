/*
 * Checks that a member name maps to a field index only on an exact match within one record kind,
 * and that table data turns into JSON without being reordered. The name cases run through one
 * table and loop, while the table cases compare compact JSON text byte for byte.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "spec/objects/desktop_reply_keys.h"

namespace tav::spec {
namespace {

TEST(DesktopReplyKeys, NamesFieldsExactly) {
  struct Case {
    ReplyRecord record;
    std::string_view member;
    // Zero-based position among the record's own names, so one member can have different indexes:
    // `screen` is 5 in Hello but 3 in DesktopNow. nullopt means the record has no such field.
    std::optional<std::size_t> field;
  };
  const Case kCases[] = {
      {ReplyRecord::App, "name", 0},
      {ReplyRecord::App, "target", 4},
      {ReplyRecord::Window, "process_id", 1},
      {ReplyRecord::Window, "Process_Id", std::nullopt},
      {ReplyRecord::Window, "processId", std::nullopt},
      {ReplyRecord::Rect, "x", 0},
      {ReplyRecord::Rect, "height", 3},
      {ReplyRecord::Rect, "left", std::nullopt},
      {ReplyRecord::Rect, "top", std::nullopt},
      {ReplyRecord::Image, "media_type", 1},
      {ReplyRecord::Image, "title", 4},
      {ReplyRecord::Hello, "screen", 5},
      {ReplyRecord::Hello, "interactive", 4},
      {ReplyRecord::TableData, "headers", 0},
      {ReplyRecord::TableData, "rows", 1},
      {ReplyRecord::TableData, "Headers", std::nullopt},
      {ReplyRecord::TableData, "caption", std::nullopt},
      {ReplyRecord::Acted, "selected", 3},
      {ReplyRecord::Screen, "scale", 2},
      {ReplyRecord::DesktopNow, "usable", 0},
      {ReplyRecord::DesktopNow, "screen", 3},
      {ReplyRecord::Interruption, "at_ms", 1},
      {ReplyRecord::Interruption, "atMs", std::nullopt},
      {ReplyRecord::Watched, "interrupted", 0},
      {ReplyRecord::Watched, "", std::nullopt},
      {ReplyRecord::Watched, "interrupted ", std::nullopt},
  };
  for (const Case& test_case : kCases) {
    SCOPED_TRACE(std::string(test_case.member));
    EXPECT_EQ(reply_field_key(test_case.record, test_case.member), test_case.field);
  }
  // The sizes pin the whole list, so a field added to either record fails here even if no case
  // above names it.
  EXPECT_EQ(reply_field_names(ReplyRecord::Hello).size(), 6u);
  EXPECT_EQ(reply_field_names(ReplyRecord::Watched).size(), 1u);
}

TEST(DesktopReplyKeys, TableValueKeepsOrder) {
  // Rows keep their own length: under two headers `{"a"}` stays `["a"]` and an empty row stays
  // `[]`, with no padding.
  EXPECT_EQ(json::write_compact(table_data_json({"Name", "Qty"}, {{"b", "2"}, {"a"}, {}})),
            R"({"headers":["Name","Qty"],"rows":[["b","2"],["a"],[]]})");
  EXPECT_EQ(json::write_compact(table_data_json({"Name"}, {})), R"({"headers":["Name"],"rows":[]})");
  EXPECT_EQ(json::write_compact(table_data_json({}, {})), R"({"headers":[],"rows":[]})");
}

}  // namespace
}  // namespace tav::spec
