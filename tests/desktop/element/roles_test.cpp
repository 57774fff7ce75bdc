/*
 * Checks the table that ties automation control types to role names, in both directions, together
 * with the printed role list and the set of roles that may take their name from a text below them.
 */
#include "desktop/element/roles.h"

#include <gtest/gtest.h>

namespace tav::desktop::uia {
namespace {

TEST(Roles, ControlTypesMapToTheTableAndUnknownOutsideIt) {
  // The valid numbers run from 50000 to 50040, 41 in all; 49999 and 50041 lie just outside.
  EXPECT_EQ(control_type_role(50000), "button");
  EXPECT_EQ(control_type_role(50040), "appbar");
  EXPECT_EQ(control_type_role(50033), "pane");
  EXPECT_EQ(control_type_role(50041), "unknown");
  EXPECT_EQ(control_type_role(49999), "unknown");
  EXPECT_EQ(control_type_role(std::nullopt), "unknown");
  for (const RoleEntry& entry : role_table()) {
    SCOPED_TRACE(std::string(entry.role));
    EXPECT_EQ(control_type_role(entry.control_type), entry.role);
    EXPECT_EQ(role_control_type(entry.role), entry.control_type);
  }
  EXPECT_EQ(role_table().size(), 41u);
}

TEST(Roles, TheRoleListFollowsTheTable) {
  std::string list = role_list();
  // rfind from position 0 tests for a prefix. The list is alphabetical and not in number order:
  // "appbar" is 50040 yet comes first.
  EXPECT_EQ(list.rfind("appbar, button, calendar, checkbox, combobox, custom, datagrid", 0), 0u);
  EXPECT_TRUE(list.ends_with("tooltip, tree, treeitem, window"));
}

TEST(Roles, TenRolesTakeADescendantText) {
  for (const char* role : {"button", "tabitem", "menuitem", "listitem", "treeitem", "checkbox", "dataitem",
                           "hyperlink", "splitbutton", "radiobutton"}) {
    EXPECT_TRUE(takes_descendant_text(role)) << role;
  }
  EXPECT_FALSE(takes_descendant_text("edit"));
  EXPECT_FALSE(takes_descendant_text("text"));
}

}  // namespace
}  // namespace tav::desktop::uia
