/*
 * Checks table expectations in two stages: reading them from JSON, with exact messages for wrong
 * shapes, and comparing them with a table's headers and rows. The comparison tests go through both
 * stages, because `problems` reads its expectation with the same reader that the first tests
 * cover. A broken reader therefore shows up in the comparison tests as well.
 */
#include "runner/checkpoints/table_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"

namespace tav::runner::checkpoints {
namespace {

json::Value table_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? value.value() : json::Value();
}

TEST(TableExpectation, RefusesWrongShapesWithTheirMessages) {
  struct Case {
    const char* expectation;
    const char* message;
  };
  // A null member counts as absent, so {"headers": null} specifies nothing. minRows must be
  // written as an integer: 2.0 is refused although its value is whole. Messages for nested rows
  // carry the zero-based index, and an object holding a secret gets its own message instead of the
  // general one for entries that are not strings.
  const Case cases[] = {
      {"null", "expectTable needs an expectation object such as { headers, rows, minRows, containsRow }"},
      {"[]", "expectTable needs an expectation object such as { headers, rows, minRows, containsRow }"},
      {"{}", "expectTable: specify at least one of headers, rows, minRows, or containsRow"},
      {R"({"headers": null})", "expectTable: specify at least one of headers, rows, minRows, or containsRow"},
      {R"({"zeta": 1, "alpha": 2})",
       "expectTable: unknown field \"alpha\" (known: headers, rows, minRows, containsRow)"},
      {R"({"minRows": 2.5})", "expectTable: minRows must be a non-negative integer"},
      {R"({"minRows": -1})", "expectTable: minRows must be a non-negative integer"},
      {R"({"minRows": 2.0})", "expectTable: minRows must be a non-negative integer"},
      {R"({"rows": "a"})", "expectTable: rows must be an array of string arrays"},
      {R"({"rows": [["a"], 3]})", "expectTable: rows[1] must be an array of strings"},
      {R"({"headers": "a"})", "expectTable: headers must be an array of strings"},
      {R"({"containsRow": ["a", {"secret": "pw"}]})",
       "expectTable: containsRow entries must be plain strings, never secrets"},
      {R"({"headers": ["a", 1.5]})", "expectTable: headers entries must be strings, not 1.5"},
      {R"({"rows": [["a", null]]})", "expectTable: rows[0] entries must be strings, not null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectation);
    const auto read = read_table_expectation(table_json(c.expectation));
    // This must stop the test when reading succeeds, because the lines below take the error. It
    // ends the whole loop, so later cases are then not run.
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), api::StepError::Kind::Error);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(TableExpectation, ReadsEveryMember) {
  // Empty is not the same as absent: minRows 0, an empty containsRow and an empty row inside rows
  // must all arrive as present values.
  const auto read = read_table_expectation(
      table_json(R"({"headers": ["A"], "rows": [["1"], []], "minRows": 0, "containsRow": []})"));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  TableExpectation expected;
  expected.headers = std::vector<std::string>{"A"};
  expected.rows = std::vector<std::vector<std::string>>{{"1"}, {}};
  expected.min_rows = 0;
  expected.contains_row = std::vector<std::string>{};
  EXPECT_EQ(read.value(), expected);
}

// Gives "match" when the comparison has nothing to report, otherwise its problem text. "unread"
// keeps an expectation that was refused from looking like either.
std::string problems(std::string_view expectation, const desktop::protocol::TableData& table) {
  const auto read = read_table_expectation(table_json(expectation));
  EXPECT_TRUE(read.has_value()) << expectation;
  if (!read) return "unread";
  return compare_table(read.value(), table).value_or("match");
}

TEST(TableComparison, SaysEveryWayTheTableFallsShort) {
  const desktop::protocol::TableData table{
      {"Name", "Qty", "Price"}, {{"Apple", "3", "1.00"}, {"Pear", "1", "2.50"}, {"Fig", "0", "9.00"}}};
  struct Case {
    const char* expectation;
    const char* problems;
  };
  // Problems are joined with "; ", headers first. Rows are still compared when their number
  // differs: two expected against three reports the count and then the wrong Qty in row 1. A row
  // or header list of another length gets one message without cell details. Cells are compared
  // unfolded, so the trailing space in "Apple " counts. For ["Fig", "1", "2.50"] the rows agree in
  // 0, 2 and 1 cells, which makes row 1 the closest.
  const Case cases[] = {
      {R"({"minRows": 0})", "match"},
      {R"({"headers": ["Name", "Qty", "Price"], "minRows": 3, "containsRow": ["Pear", "1", "2.50"]})",
       "match"},
      {R"({"headers": ["Name", "Qty"]})",
       R"(headers mismatch: expected ["Name", "Qty"], got ["Name", "Qty", "Price"])"},
      {R"({"headers": ["Name", "Count", "Price"]})",
       R"(headers mismatch: expected ["Name", "Count", "Price"], got ["Name", "Qty", "Price"] (col 1: expected "Count", got "Qty"))"},
      {R"({"minRows": 4})", "expected at least 4 rows, got 3"},
      {R"({"rows": [["Apple", "3", "1.00"], ["Pear", "2", "2.50"]]})",
       R"(row count mismatch: expected 2 rows, got 3; row 1 col 1 ("Qty"): expected "2", got "1")"},
      {R"({"rows": [["Apple", "3"], ["Pear", "1", "2.50"], ["Fig", "0", "9.00"]]})",
       R"(row 0: expected 2 cols ["Apple", "3"], got 3 cols ["Apple", "3", "1.00"])"},
      {R"({"rows": [["Apple ", "3", "1.00"], ["Pear", "1", "2.50"], ["Fig", "0", "9.00"]]})",
       R"(row 0 col 0 ("Name"): expected "Apple ", got "Apple")"},
      {R"({"containsRow": ["Fig", "1", "2.50"]})",
       R"(no row matched ["Fig", "1", "2.50"] (checked 3 rows; closest row 1 was ["Pear", "1", "2.50"]))"},
      {R"({"minRows": 5, "headers": ["X", "Qty", "Price"]})",
       R"(headers mismatch: expected ["X", "Qty", "Price"], got ["Name", "Qty", "Price"] (col 0: expected "X", got "Name"); expected at least 5 rows, got 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectation);
    EXPECT_EQ(problems(c.expectation, table), c.problems);
  }
}

TEST(TableComparison, ReportsAtMostFiveCellProblems) {
  // All twelve cells differ, but the report stops after five: four from row 0 and one from row 1,
  // with no note that more were left out. Without headers the positions carry no column name.
  desktop::protocol::TableData table{{}, {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}, {"i", "j", "k", "l"}}};
  EXPECT_EQ(
      problems(R"({"rows": [["1", "2", "3", "4"], ["5", "6", "7", "8"], ["9", "10", "11", "12"]]})", table),
      R"(row 0 col 0: expected "1", got "a"; row 0 col 1: expected "2", got "b"; )"
      R"(row 0 col 2: expected "3", got "c"; row 0 col 3: expected "4", got "d"; )"
      R"(row 1 col 0: expected "5", got "e")");
}

TEST(TableComparison, ContainedRowNamesTheLaterOfEquallyCloseRowsAndEmptyTables) {
  // Rows 0 and 1 both share one cell, "x", with the expected row, and row 2 shares none. The tie
  // goes to the later row, so row 1 is named.
  const desktop::protocol::TableData table{{}, {{"a", "x"}, {"b", "x"}, {"c", "y"}}};
  EXPECT_EQ(problems(R"({"containsRow": ["z", "x"]})", table),
            R"(no row matched ["z", "x"] (checked 3 rows; closest row 1 was ["b", "x"]))");
  // With no rows there is no closest one to show, so the message gives the empty table as the
  // reason.
  EXPECT_EQ(problems(R"({"containsRow": ["z"]})", desktop::protocol::TableData{{"H"}, {}}),
            R"(no row matched ["z"] (checked 0 rows; table has 0 rows))");
  // An empty expected row is a real expectation, met here by a table whose second row is empty
  // too.
  EXPECT_EQ(problems(R"({"containsRow": []})", desktop::protocol::TableData{{}, {{"a"}, {}}}), "match");
}

}  // namespace
}  // namespace tav::runner::checkpoints
