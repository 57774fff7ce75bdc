// Roles, the SAP window test, query matching, and find and count over a session's windows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/sap/sap_model.h"

namespace tav::desktop::sap {
namespace {

// Builds a component with a 10 by 10 area, so it counts as being on screen unless without_area
// changes that. The sub type stays empty, and a test that needs one sets it afterwards.
SapComponent sap_part(std::string type, std::string id, std::string name, std::string text,
                      std::vector<SapComponent> children = {}) {
  SapComponent component;
  component.type = std::move(type);
  component.id = std::move(id);
  component.name = std::move(name);
  component.text = std::move(text);
  component.children = std::move(children);
  component.bounds = Rect{0, 0, 10, 10};
  return component;
}

// A width of 0 is enough to leave a component without an area, whatever its height. It works on
// its own copy, so the argument is untouched.
SapComponent without_area(SapComponent component) {
  component.bounds.width = 0;
  return component;
}

// Pins the case rules as well as the roles. "guishell" is still taken as a shell and "TEXTEDIT" as
// its kind, but "guilabel" is not taken as GuiLabel and ends as "custom", as do unlisted types and
// shell kinds.
TEST(SapRoles, FollowTheTypeAndTheShellKind) {
  const struct {
    std::string type;
    std::string sub_type;
    std::string role;
  } cases[] = {
      {"GuiShell", "GridView", "datagrid"},
      {"guishell", "TEXTEDIT", "edit"},
      {"GuiShell", "Calendar", "custom"},
      {"GuiShell", "Tree", "tree"},
      {"GuiShell", "HTMLViewer", "document"},
      {"GuiLabel", "", "text"},
      {"guilabel", "", "custom"},
      {"GuiTitlebar", "", "toolbar"},
      {"GuiTableControl", "", "datagrid"},
      {"GuiPasswordField", "", "edit"},
      {"GuiCTextField", "", "edit"},
      {"GuiTab", "", "tabitem"},
      {"GuiTabStrip", "", "tab"},
      {"GuiModalWindow", "", "window"},
      {"GuiUserArea", "", "group"},
      {"GuiRadioButton", "", "radiobutton"},
      {"GuiStatusbar", "", "statusbar"},
      {"GuiVComponent", "", "custom"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.type + " " + test.sub_type);
    EXPECT_EQ(sap_role_of(test.type, test.sub_type), test.role);
  }
}

// Either sign is enough: a class name that starts with the prefix, after trimming and in any case,
// or an image whose file name is one of the front end's.
TEST(SapWindowTest, TakesTheClassPrefixOrTheFrontEndsFileName) {
  // The last rows mark the limits. "mysapgui.exe" only ends like a known name, so the file name
  // must match as a whole, and "X SAP_FRONTEND" has the prefix in the wrong place. Both slash
  // directions separate folders, and a bare file name works too.
  const struct {
    std::string class_name;
    std::string image;
    bool sap;
  } cases[] = {
      {"  sap_frontend_SESSION ", "C:\\x\\other.exe", true},
      {"SAP_FRONTENDanything", "", true},
      {"#32770", "C:\\Program Files\\SAP\\FrontEnd\\SAPgui\\SAPLOGON.EXE", true},
      {"#32770", "D:/sap/saplgpad.exe", true},
      {"#32770", "sapgui.exe", true},
      {"#32770", "C:\\tools\\mysapgui.exe", false},
      {"Notepad", "C:\\Windows\\notepad.exe", false},
      {"X SAP_FRONTEND", "", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.class_name + " | " + test.image);
    EXPECT_EQ(is_sap_gui_window(test.class_name, test.image), test.sap);
  }
}

TEST(SapGridTest, KnowsTheThreeGridKinds) {
  EXPECT_TRUE(is_sap_grid("guishell", "gridview"));
  EXPECT_TRUE(is_sap_grid("GuiTableControl", ""));
  EXPECT_TRUE(is_sap_grid("GUIGRIDVIEW", ""));
  EXPECT_FALSE(is_sap_grid("GuiShell", "Tree"));
  // The sub type counts only for a shell, so a text field that claims to be a GridView is still no
  // grid.
  EXPECT_FALSE(is_sap_grid("GuiTextField", "GridView"));
}

// Each row sets one condition, plus exact where needed, and checks it against a single component
// without any search.
TEST(SapMatching, EachQueryFieldAsItsRuleSays) {
  const SapComponent table =
      sap_part("GuiTableControl", "/app/con[0]/ses[0]/wnd[0]/usr/tblORDERS", "tblORDERS", "");
  // Its id segment txtCITY, its name CITY and its text all differ, so a row shows which of the
  // three a rule looked at.
  const SapComponent field =
      sap_part("GuiTextField", "/app/con[0]/ses[0]/wnd[0]/usr/txtCITY", "CITY", "New  York  City");
  // Carries a text that could match, so the rows on it prove that the text is ignored for
  // passwords while the scripting name still works.
  SapComponent password = sap_part("GuiPasswordField", "wnd[0]/usr/pwdPASS", "RSYST-BCODE", "s3cret");
  SapComponent shell = sap_part("GuiShell", "wnd[0]/usr/shell", "shell", "");
  shell.sub_type = "GridView";
  // Lets a table row fill in just the fields it needs and still be one expression.
  const auto query = [](auto&& fill) {
    protocol::Query built;
    fill(built);
    return built;
  };
  // The rows point at the components above, which therefore have to outlive the table.
  const struct {
    std::string name;
    const SapComponent* component;
    protocol::Query query;
    bool matches;
  } cases[] = {
      {"table role", &table, query([](protocol::Query& q) { q.role = "table"; }), true},
      {"grid alias", &table, query([](protocol::Query& q) { q.role = " Grid "; }), true},
      {"datagrid role", &table, query([](protocol::Query& q) { q.role = "datagrid"; }), true},
      {"other role", &table, query([](protocol::Query& q) { q.role = "button"; }), false},
      {"id's last segment in other case", &table,
       query([](protocol::Query& q) { q.automation_id = " TBLorders "; }), true},
      {"whole id", &field,
       query([](protocol::Query& q) { q.automation_id = "/APP/con[0]/ses[0]/wnd[0]/usr/txtCITY"; }), true},
      {"scripting name as id", &field, query([](protocol::Query& q) { q.automation_id = "city"; }), true},
      {"part of an id", &field, query([](protocol::Query& q) { q.automation_id = "txtCI"; }), false},
      {"class name by type", &field, query([](protocol::Query& q) { q.class_name = " guitextfield"; }), true},
      {"class name by sub type", &shell, query([](protocol::Query& q) { q.class_name = "gridview"; }), true},
      {"exact collapsed name", &field, query([](protocol::Query& q) {
         // The double spaces stand in both the query and the component's text, so they do not get
         // in the way of an exact match.
         q.name = "New  York  City";
         q.exact = true;
       }),
       true},
      {"exact name is not containment", &field, query([](protocol::Query& q) {
         // The same word would match by containment. With exact set, "York" has to be the whole
         // name, so it fails.
         q.name = "York";
         q.exact = true;
       }),
       false},
      {"contained name in other case", &field, query([](protocol::Query& q) { q.name = "york city"; }), true},
      {"name falls back to scripting name", &field, query([](protocol::Query& q) {
         // The component has a text of its own, yet its scripting name is accepted as well: "CITY"
         // equals the name exactly and the text not at all.
         q.name = "CITY";
         q.exact = true;
       }),
       true},
      {"text rule like name", &field, query([](protocol::Query& q) { q.text = "new york"; }), true},
      {"password's text never matches", &password, query([](protocol::Query& q) { q.name = "s3cret"; }),
       false},
      {"password's text never matches as text", &password,
       query([](protocol::Query& q) { q.text = "s3cret"; }), false},
      {"password by its name", &password, query([](protocol::Query& q) { q.name = "rsyst-bcode"; }), true},
      {"empty name matches", &table, query([](protocol::Query& q) { q.name = ""; }), true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(sap_node_matches(*test.component, test.query), test.matches);
  }
}

// The filter is trimmed before it is compared, so one made of spaces is the same as an empty one
// and lets every title through.
TEST(SapWindowRule, ContainsTheTrimmedTextInAnyCase) {
  EXPECT_TRUE(window_title_contains("SAP Easy Access", "  easy "));
  EXPECT_TRUE(window_title_contains("SAP Easy Access", ""));
  EXPECT_TRUE(window_title_contains("SAP Easy Access", "   "));
  EXPECT_FALSE(window_title_contains("SAP Easy Access", "Logon"));
}

// The three buttons of the first window differ in one respect each: btnA has the exact text but no
// area, btnB has an area but a longer text, and btnC has both. The second window repeats the exact
// text, so order and window filters can be told apart.
std::vector<SapComponent> two_windows() {
  return {
      sap_part("GuiMainWindow", "/app/con[0]/ses[0]/wnd[0]", "wnd[0]", "Create Order",
               {sap_part(
                   "GuiUserArea", "/app/con[0]/ses[0]/wnd[0]/usr", "usr", "",
                   {without_area(sap_part("GuiButton", "/app/con[0]/ses[0]/wnd[0]/usr/btnA", "btnA", "Save")),
                    sap_part("GuiButton", "/app/con[0]/ses[0]/wnd[0]/usr/btnB", "btnB", "Save draft"),
                    sap_part("GuiButton", "/app/con[0]/ses[0]/wnd[0]/usr/btnC", "btnC", "Save")})}),
      sap_part("GuiModalWindow", "/app/con[0]/ses[0]/wnd[1]", "wnd[1]", "Information",
               {sap_part("GuiButton", "/app/con[0]/ses[0]/wnd[1]/tbar[0]/btn[0]", "btn[0]", "Save")}),
  };
}

// Follows one query through the ranking: exact names narrow the matches first, then a component
// with an area is preferred, then tree order decides.
TEST(SapSearch, PrefersTheExactNameThenAnAreaOnScreen) {
  const auto windows = two_windows();
  protocol::Query save;
  save.name = "save";
  // Exact byte comparison: "save" names none exactly, so every match stays; btnA has no area.
  auto found = search_sap_windows(windows, save);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->component->name, "btnB");
  EXPECT_EQ(found->window_title, "Create Order");

  // Now btnA, btnC and the button in the second window match exactly, which drops btnB. Of these
  // btnA has no area, and btnC comes before the other window's button.
  save.name = "Save";
  found = search_sap_windows(windows, save);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->component->name, "btnC");

  // The filter removes the first window altogether, so its better placed btnC is no longer in the
  // running.
  save.window = "inform";
  found = search_sap_windows(windows, save);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->component->id, "/app/con[0]/ses[0]/wnd[1]/tbar[0]/btn[0]");
  EXPECT_EQ(found->window_title, "Information");

  // Counting applies no preference: btnA is included although it has no area, which gives three in
  // the first window and one in the second.
  EXPECT_EQ(count_sap_matches(windows, protocol::Query{.role = "button"}), 4U);
  protocol::Query none;
  none.window = "no such window";
  EXPECT_FALSE(search_sap_windows(windows, none));
  EXPECT_EQ(count_sap_matches(windows, none), 0U);
}

TEST(SapSearch, LooksOnlyBelowTheWithinContainer) {
  const auto windows = two_windows();
  protocol::Query query;
  query.role = "button";
  // The container is named by the last segment of its id, which here is the modal window itself.
  query.within = protocol::Query{.automation_id = "wnd[1]"};
  auto found = search_sap_windows(windows, query);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->component->name, "btn[0]");
  EXPECT_EQ(count_sap_matches(windows, query), 1U);

  // The container itself is no candidate.
  protocol::Query window_in_itself;
  // The window matches both the role and the container query. Only what lies below a container is
  // searched, and there is just a button there.
  window_in_itself.role = "window";
  window_in_itself.within = protocol::Query{.automation_id = "wnd[1]"};
  EXPECT_FALSE(search_sap_windows(windows, window_in_itself));

  // Both conditions must hold together. The filter leaves only the first window, and that one has
  // no wnd[1].
  query.window = "Create";
  EXPECT_FALSE(search_sap_windows(windows, query));
  query.within = protocol::Query{.name = "no such container"};
  // Drops the window filter, so the missing container alone accounts for the count of 0.
  query.window.reset();
  EXPECT_EQ(count_sap_matches(windows, query), 0U);
}

TEST(SapSearch, ResolvesEightNestedWithinLevelsAndNoMore) {
  // Nine nested groups named g1 (outermost) to g9, a button inside g9.
  SapComponent inner = sap_part("GuiButton", "btnIN", "btnIN", "Go");
  // Builds from the inside out: g9 wraps the button first and g1 is added last, so g1 ends up
  // outermost.
  for (int level = 9; level >= 1; --level) {
    inner = sap_part("GuiBox", "g" + std::to_string(level), "g" + std::to_string(level), "", {inner});
  }
  const std::vector<SapComponent> windows{sap_part("GuiMainWindow", "wnd[0]", "wnd[0]", "Main", {inner})};
  // Makes a query whose containers go from the innermost outwards. For 2 levels the button has to
  // be within g2, and g2 within g1.
  const auto nested = [](int levels) {
    protocol::Query query;
    query.role = "button";
    protocol::Query* at = &query;
    for (int level = levels; level >= 1; --level) {
      at->within = protocol::Query{.automation_id = "g" + std::to_string(level)};
      // Moves on to the container just added, so that the next, outer one is attached to it and
      // not to the button's query.
      at = &*at->within;
    }
    return query;
  };
  // The chain runs from g8 out to g1. The button sits one group deeper, in g9, but still below g8.
  EXPECT_TRUE(search_sap_windows(windows, nested(8)));
  // All nine groups exist and are nested as asked, so only the limit on levels can make this
  // search fail.
  EXPECT_FALSE(search_sap_windows(windows, nested(9)));
}

}  // namespace
}  // namespace tav::desktop::sap
