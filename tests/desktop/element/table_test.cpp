/*
 * Checks how read_table turns a control into headers and rows of text, once through the grid and
 * table patterns and once from the items of a list. A query selects the control in the fake
 * windows, and a query that matches nothing gives a Failure.
 */
#include "desktop/element/table.h"

#include <gtest/gtest.h>

#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

TEST(Table, AGridIsReadThroughItsPatternsWithinTheLimits) {
  FakeWorld world;
  FakeNodeRef grid =
      FakeNode::make("datagrid", "Orders")->with_pattern(pattern::kGrid)->with_pattern(pattern::kTable);
  // The grid claims 1200 by 80, but the result is capped at 500 by 50. Cells exist only for that
  // part, so a read beyond it would fail in grid_item.
  grid->set(property::kGridRowCount, std::int32_t{1200})->set(property::kGridColumnCount, std::int32_t{80});
  // Of these 80 headers the first 50 are returned, with spaces trimmed and collapsed: "  Col  0"
  // becomes "Col 0".
  for (int c = 0; c < 80; ++c)
    grid->column_headers.push_back(FakeNode::make("headeritem", "  Col  " + std::to_string(c)));
  for (int r = 0; r < 500; ++r) {
    std::vector<FakeNodeRef> row;
    for (int c = 0; c < 50; ++c)
      row.push_back(FakeNode::make("text", std::to_string(r) + "," + std::to_string(c)));
    grid->grid.push_back(std::move(row));
  }
  // A password cell is read as its name, "Pin", and not as its value.
  grid->grid[3][1] = FakeNode::make("edit", "Pin")->value("1234")->set(property::kIsPassword, true);
  world.window(1, "Shop")->add(grid);
  protocol::Query query;
  // The role "grid" also finds a control made as "datagrid".
  query.role = "grid";
  auto table = read_table(world.client, world.windows(), query);
  ASSERT_TRUE(table);
  EXPECT_EQ(table.value().headers.size(), 50u);
  EXPECT_EQ(table.value().headers[0], "Col 0");
  ASSERT_EQ(table.value().rows.size(), 500u);
  EXPECT_EQ(table.value().rows[0].size(), 50u);
  EXPECT_EQ(table.value().rows[499][49], "499,49");
  EXPECT_EQ(table.value().rows[3][1], "Pin");
}

TEST(Table, AListViewIsReadFromItsItems) {
  FakeWorld world;
  FakeNodeRef list = FakeNode::make("list", "Files");
  list->add(FakeNode::make("header")
                ->add(FakeNode::make("headeritem", "Name"))
                ->add(FakeNode::make("headeritem", "Size")));
  FakeNodeRef first = FakeNode::make("listitem", "a.txt");
  first->add(FakeNode::make("text", "a.txt"))->add(FakeNode::make("text", " 1  KB"));
  list->add(first);
  // An item without cells gives its own name as the first cell and is padded to the two headers:
  // "lonely" and an empty string.
  list->add(FakeNode::make("listitem", "lonely"));
  FakeNodeRef blank = FakeNode::make("listitem");
  blank->add(FakeNode::make("image", "icon"));  // no cell of its own: named by what it holds
  list->add(blank);
  world.window(1, "Explorer")->add(list);
  protocol::Query query;
  query.role = "list";
  auto table = read_table(world.client, world.windows(), query);
  ASSERT_TRUE(table);
  EXPECT_EQ(table.value(),
            (protocol::TableData{{"Name", "Size"}, {{"a.txt", "1 KB"}, {"lonely", ""}, {"icon", ""}}}));
  query.name = "Nothing";
  auto missing = read_table(world.client, world.windows(), query);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "no table or grid matches selector"}));
}

}  // namespace
}  // namespace tav::desktop::uia
