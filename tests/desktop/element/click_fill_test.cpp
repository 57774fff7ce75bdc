/*
 * Checks which route a click or a fill takes: an automation pattern of the control, or the mouse
 * and keyboard of the fake desktop. Nodes are hung under window 1 and addressed by issued ids, and
 * each attempt comes back as a string naming the route or the failure. The desktop keeps its
 * clicks, focused windows, keys and typed text for the whole case, so expectations on those lists
 * include earlier steps.
 */
#include "desktop/element/click_fill.h"

#include <gtest/gtest.h>

#include "desktop/element/handles.h"
#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

class ClickFill : public ::testing::Test {
 protected:
  void SetUp() override { root_ = world_.window(1, "Form"); }

  std::uint32_t issue(const FakeNodeRef& node) {
    root_->add(node);
    return issue_id(world_.client,
                    HandleEntry{HandleEntry::Kind::Element, 1, world_.automation.element(node), {}});
  }

  // Folds both outcomes into one string, so a single comparison covers the method or the message,
  // and an unexpected failure shows its text in the test output.
  std::string click(std::uint32_t id, std::uint32_t count = 1,
                    protocol::MouseButton button = protocol::MouseButton::Left) {
    auto method = click_element(world_.client, world_.desk, id, count, button);
    return method ? method.value() : "failure: " + method.error().message;
  }

  std::string fill(std::uint32_t id, std::string_view text) {
    auto method = fill_element(world_.client, world_.desk, id, text);
    return method ? method.value() : "failure: " + method.error().message;
  }

  FakeWorld world_;
  FakeNodeRef root_;
};

TEST_F(ClickFill, ClicksGoThroughPatternsOnlyWhenTheyMeanAClick) {
  // Invoke stands in for a single left click. It has no notion of a double or right click, so
  // those go to the mouse even though the button offers the pattern.
  FakeNodeRef button = FakeNode::make("button", "Go")->at(0, 0, 50, 20)->with_pattern(pattern::kInvoke);
  std::uint32_t id = issue(button);
  EXPECT_EQ(click(id), "invoke");
  EXPECT_EQ(button->invokes, 1);
  EXPECT_TRUE(world_.desk.clicks.empty());
  EXPECT_EQ(click(id, 2), "physical");
  EXPECT_EQ(click(id, 1, protocol::MouseButton::Right), "physical");
  EXPECT_EQ(world_.desk.clicks.size(), 2u);
  EXPECT_EQ(world_.desk.clicks[0], (FakeDesk::Click{{25, 10}, 2, protocol::MouseButton::Left, ""}));
  // One entry for each of the two physical clicks; the invoke did not focus the window.
  EXPECT_EQ(world_.desk.focused, (std::vector<std::uint64_t>{1, 1}));

  struct Case {
    FakeNodeRef node;
    const char* method;
  };
  // Controls whose patterns are passed over in favour of the mouse: those that toggle, can be
  // selected, or are menu items. The off-screen menu item is the exception, since there is nothing
  // visible to click, and its bounds alone would not reveal that.
  const Case cases[] = {
      {FakeNode::make("checkbox", "C")->at(0, 30, 10, 10)->toggle(0)->with_pattern(pattern::kInvoke),
       "physical"},
      {FakeNode::make("listitem", "L")->at(0, 50, 10, 10)->selectable(false)->with_pattern(pattern::kInvoke),
       "physical"},
      {FakeNode::make("menuitem", "M")->at(0, 70, 10, 10)->with_pattern(pattern::kInvoke), "physical"},
      {FakeNode::make("menuitem", "Off")
           ->at(0, 90, 10, 10)
           ->set(property::kIsOffscreen, true)
           ->with_pattern(pattern::kInvoke),
       "invoke"},
      {FakeNode::make("treeitem", "T")->at(0, 110, 10, 10)->expandable(0)->selectable(false), "physical"},
  };
  for (const Case& c : cases) {
    // Names the control in a failure message, since all cases share the expectation below.
    SCOPED_TRACE(current_text(*world_.automation.element(c.node), property::kName).value_or(""));
    EXPECT_EQ(click(issue(c.node)), c.method);
  }
}

// State 0 is collapsed and 1 is expanded. The second click collapses the box again, yet the method
// is still called "expand".
TEST_F(ClickFill, ExpandCollapseTogglesTheState) {
  FakeNodeRef combo = FakeNode::make("combobox", "Pick")->at(0, 0, 50, 20)->expandable(0);
  std::uint32_t id = issue(combo);
  EXPECT_EQ(click(id), "expand");
  EXPECT_EQ(combo->get(property::kExpandCollapseState), PropertyValue{std::int32_t{1}});
  EXPECT_EQ(click(id), "expand");
  EXPECT_EQ(combo->get(property::kExpandCollapseState), PropertyValue{std::int32_t{0}});
}

TEST_F(ClickFill, AFailingPatternFallsBackToThePhysicalClick) {
  FakeNodeRef button = FakeNode::make("button", "Go")->at(0, 0, 50, 20)->with_pattern(pattern::kInvoke);
  // The pattern is offered but its call fails. The button has bounds, so the mouse can take over
  // and the caller sees no failure.
  button->failing_calls.insert("invoke");
  EXPECT_EQ(click(issue(button)), "physical");
}

TEST_F(ClickFill, ClickRefusals) {
  EXPECT_EQ(click(99), "failure: unknown element; find it again");
  // No bounds are given, so a physical click has no point to aim at.
  FakeNodeRef hidden = FakeNode::make("button", "Hidden");
  EXPECT_EQ(click(issue(hidden), 2), "failure: the element has no area on screen (hidden or scrolled away)");
  // When the window cannot be focused, its failure is handed on as it is.
  world_.desk.focus_failure = protocol::Failure{protocol::FailureKind::Fail, "the window is no longer open"};
  EXPECT_EQ(click(issue(FakeNode::make("button", "B")->at(0, 0, 5, 5)), 2),
            "failure: the window is no longer open");
  // Lifts the failure so that the click on the OCR text below can go through.
  world_.desk.focus_failure.reset();
  std::uint32_t text = ocr_text_element(world_.client, "Total", {10, 10, 20, 10}, world_.info(1)).id;
  EXPECT_EQ(click(text), "physical");
  // OCR text has no control behind it, but its rectangle is enough for a click at the middle: (10
  // + 20 / 2, 10 + 10 / 2).
  EXPECT_EQ(world_.desk.clicks.back().point, (Point{20, 15}));
}

TEST_F(ClickFill, FillsThroughTheValuePatternOrTheKeyboard) {
  FakeNodeRef edit = FakeNode::make("edit", "Name")->at(0, 0, 50, 20)->value("old");
  EXPECT_EQ(fill(issue(edit), "new"), "value");
  EXPECT_EQ(edit->get(property::kValue), PropertyValue{std::string("new")});
  EXPECT_TRUE(world_.desk.typed.empty());

  // The value pattern is there but read-only, so the text has to be typed. The element takes the
  // keyboard focus, and Control+a selects the old text so that typing replaces it.
  FakeNodeRef read_only = FakeNode::make("edit", "Locked")
                              ->at(0, 30, 50, 20)
                              ->value("x", true)
                              ->set(property::kIsKeyboardFocusable, true);
  EXPECT_EQ(fill(issue(read_only), "typed"), "keyboard");
  EXPECT_EQ(world_.desk.keys, (std::vector<std::string>{"Control+a"}));
  EXPECT_EQ(world_.desk.typed, (std::vector<std::string>{"typed"}));
  EXPECT_EQ(read_only->get(property::kHasKeyboardFocus), PropertyValue{true});

  FakeNodeRef plain = FakeNode::make("custom", "Canvas")->set(property::kIsKeyboardFocusable, true);
  // Typing nothing would leave the selected text in place, so an empty fill presses Delete after
  // Control+a. The first "Control+a" in the list is from the read-only field above. The node has
  // no bounds, which the keyboard route does not need.
  EXPECT_EQ(fill(issue(plain), ""), "keyboard");
  EXPECT_EQ(world_.desk.keys, (std::vector<std::string>{"Control+a", "Control+a", "Delete"}));

  // Neither a value pattern nor keyboard focus: there is no way to enter text.
  EXPECT_EQ(fill(issue(FakeNode::make("text", "Label")), "x"), "failure: the element is not editable");
  std::uint32_t text = ocr_text_element(world_.client, "Total", {10, 10, 20, 10}, world_.info(1)).id;
  EXPECT_EQ(fill(text, "x"), "failure: text found by OCR cannot be filled; select the field itself");

  FakeNodeRef vanishing = FakeNode::make("custom", "Gone")->set(property::kIsKeyboardFocusable, true);
  std::uint32_t id = issue(vanishing);
  // The focus call fails after the id was issued. There is no route left to fall back to, so the
  // error of the automation call is what the caller gets.
  vanishing->failing_calls.insert("set_focus");
  vanishing->failing_current.clear();
  EXPECT_EQ(fill(id, "x"), "failure: The automation call failed");
}

}  // namespace
}  // namespace tav::desktop::uia
