// The session, the tree walk and its budgets, handles, find and text, on a scripted SAP GUI.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "desktop/sap/sap_handles.h"
#include "desktop/sap/sap_tree.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "sap_scenario.h"

namespace tav::desktop::sap {
namespace {

using platform::fake_sap_add;
using platform::fake_sap_component;
using platform::FakeSapObject;
using platform::FakeSapObjectPtr;
using platform::FakeSapReference;
using platform::FakeSapScripting;
using testing::sap_child_id;
using testing::sap_scenario;

// Connections are tried in order and one without sessions is skipped, so the result comes from the
// second connection here.
TEST(SapConnection, TakesTheFirstSessionOfTheFirstConnectionThatHasOne) {
  FakeSapScripting scripting;
  EXPECT_FALSE(connect_sap_session(scripting));

  // Both sessions belong to the same connection and differ in their window's text, which tells
  // below which one was taken.
  auto first = platform::fake_sap_session(
      {fake_sap_component("/app/con[1]/ses[0]/wnd[0]", "GuiMainWindow", "w", "First")});
  auto second = platform::fake_sap_session(
      {fake_sap_component("/app/con[1]/ses[1]/wnd[0]", "GuiMainWindow", "w", "Second")});
  scripting.entry = platform::fake_sap_entry({{}, {first, second}});
  const auto session = connect_sap_session(scripting);
  ASSERT_TRUE(session);
  const auto window = session->get_object("ActiveWindow");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_text("Text"), "First");

  // Connections alone are not enough: when none has a session, the answer is the same as without
  // SAP GUI.
  scripting.entry = platform::fake_sap_entry({{}, {}});
  EXPECT_FALSE(connect_sap_session(scripting));
}

// Only the id can be read here. A component whose state is unknown counts as changeable, and one
// without a readable position has no area.
TEST(SapTreeWalk, DefaultsForUnreadableProperties) {
  auto bare = std::make_shared<FakeSapObject>();
  bare->properties["Id"] = std::string("x");
  FakeSapReference reference(bare);
  const SapComponent component = describe_sap_component(reference);
  EXPECT_EQ(component.id, "x");
  EXPECT_TRUE(component.changeable);
  EXPECT_EQ(component.bounds.width, 0);
  EXPECT_FALSE(component.has_area());
}

TEST(SapTreeWalk, DepthChildrenAndBudgetLimits) {
  // A chain of 40 levels: level 32 is described without its children.
  auto root = fake_sap_component("l0", "GuiBox", "l0", "");
  FakeSapObjectPtr at = root;
  // Together with the root this makes levels 0 to 39, deeper than the walk goes.
  for (int level = 1; level < 40; ++level) {
    at = fake_sap_add(at, fake_sap_component("l" + std::to_string(level), "GuiBox", "", ""));
  }
  FakeSapReference chain(root);
  // The walk takes the budget by reference and counts it down, so it has to be refilled before
  // each tree that should not feel the limit.
  std::size_t budget = kSapComponentBudget;
  auto tree = describe_sap_tree(chain, budget, 0);
  ASSERT_TRUE(tree);
  int depth = 0;
  // Follows the first child down until a node has none, so it counts steps below the root and not
  // nodes.
  for (const SapComponent* node = &*tree; !node->children.empty(); node = &node->children.front()) ++depth;
  EXPECT_EQ(depth, kSapMaxTreeDepth);

  // A collection reporting 600 children gives 500; one reporting -1 gives none.
  auto wide = fake_sap_component("wide", "GuiBox", "", "");
  for (int i = 0; i < 600; ++i)
    fake_sap_add(wide, fake_sap_component("c" + std::to_string(i), "GuiLabel", "", ""));
  FakeSapReference wide_reference(wide);
  budget = kSapComponentBudget;
  // The refilled budget covers this tree, so the cut at 500 comes from the limit on one
  // collection.
  EXPECT_EQ(describe_sap_tree(wide_reference, budget, 0)->children.size(), 500U);
  auto negative = fake_sap_component("neg", "GuiBox", "", "");
  negative->properties["Children"] = FakeSapObject::fake_list(std::vector<FakeSapObjectPtr>{});
  // Overwrites the count of an otherwise empty list, because a real list cannot produce a negative
  // one.
  std::get<FakeSapObjectPtr>(negative->properties["Children"])->properties["Count"] = -1;
  FakeSapReference negative_reference(negative);
  budget = kSapComponentBudget;
  EXPECT_TRUE(describe_sap_tree(negative_reference, budget, 0)->children.empty());

  // The budget cuts the pre-order: with 3 left, the root and its first two children.
  budget = 3;
  EXPECT_EQ(describe_sap_tree(wide_reference, budget, 0)->children.size(), 2U);
  EXPECT_EQ(budget, 0U);
  // The last call left nothing, so not even the root is described, and the result is empty instead
  // of a bare node.
  EXPECT_FALSE(describe_sap_tree(wide_reference, budget, 0));
}

// Twenty windows are more than the list takes, and the active one stands in the middle, so both
// the limit and the reordering show.
TEST(SapTreeWalk, SessionWindowsListTheActiveOneFirstAndOnce) {
  std::vector<FakeSapObjectPtr> windows;
  for (int i = 0; i < 20; ++i) {
    windows.push_back(fake_sap_component("/app/con[0]/ses[0]/wnd[" + std::to_string(i) + "]",
                                         "GuiModalWindow", "", "W" + std::to_string(i)));
  }
  auto session = platform::fake_sap_session(windows, 3);
  FakeSapReference reference(session);
  const auto listed = sap_session_windows(reference);
  ASSERT_EQ(listed.size(), 16U);  // the active one, then the first 16 less itself
  // W3 moves to the front and is skipped at its old place. The rest keep their order, W0 to W15
  // without W3, which makes 16 in all.
  EXPECT_EQ(listed.front().text, "W3");
  EXPECT_EQ(listed[1].text, "W0");
  EXPECT_EQ(listed.back().text, "W15");

  // A budget spent on the first window leaves the others out.
  for (int box = 0; box < 5; ++box) {
    // Fills the active window, which is walked first, with 2,250 labels. They are spread over five
    // groups because one collection yields at most 500, which would leave budget over.
    auto group = fake_sap_add(windows[3], fake_sap_component("box", "GuiBox", "", ""));
    for (int i = 0; i < 450; ++i) fake_sap_add(group, fake_sap_component("x", "GuiLabel", "", ""));
  }
  EXPECT_EQ(sap_session_windows(reference).size(), 1U);
}

TEST(SapHandles, CountFromTheBitAndForgetAllAtTheLimit) {
  SapHandleTable table;
  SapComponent component;
  component.id = "wnd[0]/usr/txtA";
  EXPECT_EQ(table.issue(component), 0x80000001U);
  // The same component gets a new handle each time; the table does not look for an earlier one.
  EXPECT_EQ(table.issue(component), 0x80000002U);
  // Starts at 2 because two handles are out already, so the table is exactly full afterwards and
  // nothing has been forgotten yet.
  for (std::size_t i = 2; i < kSapMaxHandles; ++i) static_cast<void>(table.issue(component));
  EXPECT_EQ(table.size(), kSapMaxHandles);
  EXPECT_NE(table.find(0x80000001U), nullptr);
  // One more than the limit empties the table first and then stores this component alone.
  const std::uint32_t next = table.issue(component);
  // Also shows that the numbering goes on after the table is emptied. Had it started again, the
  // new handle would be this number and would be found.
  EXPECT_EQ(table.find(0x80000001U), nullptr);
  EXPECT_NE(table.find(next), nullptr);
  EXPECT_EQ(table.size(), 1U);
  // An explicit clear does restart the numbering, unlike the emptying at the limit.
  table.clear();
  EXPECT_EQ(table.issue(component), 0x80000001U);
}

TEST(SapHandles, ResolveAgainOrSayWhyNot) {
  auto scenario = sap_scenario();
  FakeSapScripting scripting;
  scripting.entry = scenario.entry;
  SapHandleTable table;
  const auto found = find_sap_element(scripting, table, protocol::Query{.automation_id = "txtUSER"});
  ASSERT_TRUE(found);

  // The two failures differ in kind: a handle that was never issued is an Error, while a known one
  // that cannot be reached now is a Fail.
  const struct {
    std::string name;
    std::uint32_t handle;
    bool running;
    protocol::FailureKind kind;
    std::string message;
  } cases[] = {
      {"never issued", 0x80000077U, true, protocol::FailureKind::Error, "unknown SAP element; find it again"},
      {"SAP GUI gone", found->id, false, protocol::FailureKind::Fail,
       "SAP GUI Scripting session is no longer available"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A null entry plays the part of SAP GUI not running. The handle table is left as it is.
    scripting.entry = test.running ? scenario.entry : nullptr;
    const auto resolved = sap_element_by_handle(scripting, table, test.handle);
    ASSERT_TRUE(resolved.has_error());
    EXPECT_EQ(resolved.error(), (protocol::Failure{test.kind, test.message}));
  }
  // SAP GUI back: the handle works again. The field gone from the screen: it is no longer there.
  scripting.entry = scenario.entry;
  EXPECT_TRUE(sap_element_by_handle(scripting, table, found->id).has_value());
  auto& children = scenario.user_area->children;
  const auto field = std::find(children.begin(), children.end(), scenario.user_field);
  children.erase(field);
  const auto gone = sap_element_by_handle(scripting, table, found->id);
  ASSERT_TRUE(gone.has_error());
  EXPECT_EQ(gone.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "the SAP element is no longer there"}));
  // The field returns as the last child and not at its old place. The handle still works, so it
  // does not depend on the position among the siblings.
  children.push_back(scenario.user_field);
  EXPECT_TRUE(sap_element_by_handle(scripting, table, found->id).has_value());
}

TEST(SapFind, DirectPathForFullIdsAndSearchOtherwise) {
  auto scenario = sap_scenario();
  FakeSapScripting scripting;
  SapHandleTable table;
  // Without a session nothing is found and no handle is used up, so the next find still gets the
  // first number.
  EXPECT_FALSE(find_sap_element(scripting, table, protocol::Query{.role = "button"}));
  scripting.entry = scenario.entry;

  // The spaces around the id are trimmed before it is looked up.
  const auto direct = find_sap_element(
      scripting, table, protocol::Query{.automation_id = "  " + sap_child_id("btnSAVE") + " "});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->id, 0x80000001U);
  EXPECT_EQ(direct->role, "button");
  EXPECT_EQ(direct->name, "Save");
  EXPECT_EQ(direct->window, "Create Sales Order");
  EXPECT_EQ(direct->bounds, (Rect{300, 50, 60, 24}));

  // A full id of the modal window with a window filter the active window fails: searched instead,
  // where the filter applies to the modal window's own tree.
  protocol::Query modal_button{.automation_id = "/app/con[0]/ses[0]/wnd[1]/tbar[0]/btn[0]",
                               .window = "information"};
  const auto searched = find_sap_element(scripting, table, modal_button);
  ASSERT_TRUE(searched);
  EXPECT_EQ(searched->name, "Continue");
  EXPECT_EQ(searched->window, "Information");
  // Each successful find issues one handle, so this is the second.
  EXPECT_EQ(searched->id, 0x80000002U);

  const auto by_name =
      find_sap_element(scripting, table, protocol::Query{.role = "checkbox", .name = "remember"});
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->automation_id, sap_child_id("chkREMEMBER"));
  EXPECT_FALSE(find_sap_element(scripting, table, protocol::Query{.role = "button", .name = "Delete"}));
}

TEST(SapText, ElementAndWindowTexts) {
  auto scenario = sap_scenario();
  FakeSapScripting scripting;
  scripting.entry = scenario.entry;
  SapHandleTable table;
  // Finds the element anew and returns a fresh handle on each call. The id has to exist in the
  // scenario, as the result is used unchecked.
  const auto handle_of = [&](const std::string& id) {
    return find_sap_element(scripting, table, protocol::Query{.automation_id = id})->id;
  };
  // A password field answers with an empty text, which is neither its content nor the missing
  // value that a field without any text gives below.
  EXPECT_EQ(sap_element_text(scripting, table, handle_of("pwdPASS")).value(), std::optional<std::string>(""));
  EXPECT_EQ(sap_element_text(scripting, table, handle_of("btnSAVE")).value(),
            std::optional<std::string>("Save"));
  // The field's own text is empty, so the trimmed tooltip takes its place.
  scenario.user_field->properties["Tooltip"] = std::string("  Your user name ");
  EXPECT_EQ(sap_element_text(scripting, table, handle_of("txtUSER")).value(),
            std::optional<std::string>("Your user name"));
  scenario.user_field->properties.erase("Tooltip");
  // With text and tooltip both missing there is no value at all, and the scripting name is not
  // used instead.
  EXPECT_EQ(sap_element_text(scripting, table, handle_of("txtUSER")).value(), std::nullopt);

  const auto window_text = sap_window_text(scripting);
  ASSERT_TRUE(window_text);
  // The title comes first, then the texts in tree order, one per line. Components without a text
  // add no empty line, and the modal window's texts are absent because it is not the active
  // window.
  EXPECT_EQ(*window_text, "Create Sales Order\nUser\nSave\nRemember me\nExpress\nStandard");
  EXPECT_EQ(window_text->find("hunter2"), std::string::npos);
}

TEST(SapSnapshot, RootsTheActiveWindowsComponentsUnderTheApp) {
  auto scenario = sap_scenario();
  FakeSapScripting scripting;
  EXPECT_FALSE(sap_snapshot_root(scripting, "SAP Logon"));
  scripting.entry = scenario.entry;
  const auto root = sap_snapshot_root(scripting, "SAP Logon");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->role, "application");
  EXPECT_EQ(root->name, "SAP Logon");
  // The application node takes the place of the window: its child is the user area, and the main
  // window itself does not appear.
  ASSERT_EQ(root->children.size(), 1U);
  EXPECT_EQ(root->children.front().role, "group");
  EXPECT_EQ(root->children.front().children.size(), 9U);

  // An active window without components gives no snapshot, rather than an application node with
  // nothing below it.
  scenario.main_window->children.clear();
  EXPECT_FALSE(sap_snapshot_root(scripting, "SAP Logon"));
}

}  // namespace
}  // namespace tav::desktop::sap
