// The role vocabulary of element queries and the shaping of table answers, shared by every way the
// worker finds elements and reads tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/protocol/capture.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::protocol {
namespace {

// Trimming and lower-casing come before the alias lookup: " TextBox " becomes "textbox" and then
// "edit". An alias is applied once only, so "tablist" gives "tab" and does not go on to "tabitem",
// although "Tab" as written does. Unknown roles pass through in lower case.
TEST(CanonicalRole, TrimsLowerCasesAndMapsAliases) {
  const struct {
    std::string written;
    std::string role;
  } cases[] = {
      {" TextBox ", "edit"},    {"grid", "datagrid"},
      {"Tab", "tabitem"},       {"tablist", "tab"},
      {"table", "table"},       {"IMG", "image"},
      {"radio", "radiobutton"}, {"dialog", "window"},
      {"row", "dataitem"},      {"link", "hyperlink"},
      {"option", "listitem"},   {"spinbutton", "spinner"},
      {"Button", "button"},     {"  ", ""},
      {"Widget", "widget"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.written);
    EXPECT_EQ(canonical_role(test.written), test.role);
  }
}

TEST(TableShaping, CollapsesDropsEmptyRowsPadsAndLimits) {
  // The blank row is dropped, "Bo" is padded to the two header columns, and the row of three cells
  // keeps its third.
  const TableData shaped =
      table_data({" First  name ", "Age"}, {{"  Ann\t Lee ", "30"}, {" ", ""}, {"Bo"}, {"a", "b", "c"}});
  EXPECT_EQ(shaped.headers, (std::vector<std::string>{"First name", "Age"}));
  EXPECT_EQ(shaped.rows,
            (std::vector<std::vector<std::string>>{{"Ann Lee", "30"}, {"Bo", ""}, {"a", "b", "c"}}));

  // Both inputs must stay larger than the limits, or nothing would be cut; raising a limit beyond
  // 60 columns or 800 rows means enlarging them.
  std::vector<std::string> wide_headers(60, "h");
  std::vector<std::vector<std::string>> many_rows(800, std::vector<std::string>(60, "x"));
  const TableData limited = table_data(wide_headers, many_rows);
  EXPECT_EQ(limited.headers.size(), kTableMaxColumns);
  ASSERT_EQ(limited.rows.size(), kTableMaxRows);
  EXPECT_EQ(limited.rows.front().size(), kTableMaxColumns);
}

}  // namespace
}  // namespace tav::desktop::protocol
