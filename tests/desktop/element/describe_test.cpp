/*
 * Checks how an element is turned into a description: its name, value, patterns, state and the
 * container it sits in. Nodes are built under window 1 and described directly or found by a point
 * on screen. Cases change a node and describe it again, so one tree serves several expectations,
 * and each change stays in force for the steps after it.
 */
#include "desktop/element/describe.h"

#include <gtest/gtest.h>

#include "desktop/element/selection_state.h"
#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

class Describe : public ::testing::Test {
 protected:
  void SetUp() override { root_ = world_.window(1, "Main Window"); }

  // Wraps the node anew on each call, so changes made to it since the last call show up in the
  // result.
  ElementDescription describe(const FakeNodeRef& node) {
    return describe_element(world_.client, *world_.automation.element(node), world_.info(1));
  }

  FakeWorld world_;
  FakeNodeRef root_;
};

TEST_F(Describe, NamesValuesAndPatterns) {
  FakeNodeRef button = FakeNode::make("button")
                           ->at(1, 2, 30, 40)
                           ->with_pattern(pattern::kInvoke)
                           ->with_pattern(pattern::kLegacyIAccessible);
  // The button has no name of its own, so the text inside it supplies one.
  button->add(FakeNode::make("text", "OK"));
  root_->add(button);
  ElementDescription description = describe(button);
  EXPECT_EQ(description.name, "OK");
  EXPECT_EQ(description.patterns, (std::vector<std::string>{"Invoke", "LegacyIAccessible"}));
  EXPECT_EQ(description.bounds, (Rect{1, 2, 30, 40}));
  EXPECT_EQ(description.enabled, true);
  EXPECT_EQ(description.window, "Main Window");
  EXPECT_FALSE(description.within.has_value());  // directly inside the window

  // One character over the limit of 120: the value is cut there and an ellipsis added. The text
  // inside an edit is not taken as its name, unlike a button's.
  FakeNodeRef edit = FakeNode::make("edit")->value(std::string(121, 'v'));
  edit->add(FakeNode::make("text", "Not taken"));
  root_->add(edit);
  description = describe(edit);
  EXPECT_EQ(description.name, "");
  EXPECT_EQ(description.value, std::string(120, 'v') + "\u2026");
  EXPECT_EQ(description.patterns, (std::vector<std::string>{"Value"}));
  // The value of a password field is left out altogether, not shortened or masked.
  edit->set(property::kIsPassword, true);
  EXPECT_FALSE(describe(edit).value.has_value());
  // A property that cannot be read gives no answer, which is kept apart from "disabled".
  edit->failing_current[property::kIsEnabled] = kFailed;
  EXPECT_EQ(describe(edit).enabled, std::nullopt);
}

TEST_F(Describe, TheContainerIsTheNearestNamedOne) {
  FakeNodeRef pane = FakeNode::make("pane", "Settings");
  // A group with neither name nor id tells the reader nothing, so the search goes on up to the
  // pane. Once it has an id, below, it is the nearer match even without a name.
  FakeNodeRef group = FakeNode::make("group");
  FakeNodeRef box = FakeNode::make("checkbox", "Bold");
  group->add(box);
  pane->add(group);
  root_->add(pane);
  EXPECT_EQ(describe(box).within, (Container{"pane", "Settings", ""}));
  group->id("fonts");
  EXPECT_EQ(describe(box).within, (Container{"group", "", "fonts"}));
  // A window named otherwise than the top-level window is passed over.
  FakeNodeRef dialog = FakeNode::make("window", "Inner dialog");
  FakeNodeRef ok = FakeNode::make("button", "OK");
  dialog->add(ok);
  root_->add(dialog);
  EXPECT_FALSE(describe(ok).within.has_value());
  // The root's name now differs from the window title in case alone, and it still does not count
  // as a container.
  root_->set(property::kName, std::string("main WINDOW"));
  EXPECT_FALSE(describe(ok).within.has_value());
}

TEST_F(Describe, TheElementAtAPoint) {
  root_->add(FakeNode::make("button", "Go")->at(10, 10, 20, 20));
  auto at = element_at_point(world_.client, world_.desk, Point{15, 15});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->description.name, "Go");
  EXPECT_EQ(at->window.handle, 1u);
  // A point with nothing under it gives an empty result.
  EXPECT_FALSE(element_at_point(world_.client, world_.desk, Point{5000, 5000}));
  InspectedElement inspected = inspected_from(at->description);
  EXPECT_EQ(inspected.role, "button");
  EXPECT_EQ(inspected.window_title, "Main Window");
}

TEST_F(Describe, SelectionState) {
  FakeNodeRef item = FakeNode::make("listitem", "A");
  EXPECT_FALSE(is_selected(*world_.automation.element(item)));
  // 0x2 is the selected bit of the legacy accessibility state, which is consulted while the item
  // has no selection pattern.
  item->with_pattern(pattern::kLegacyIAccessible)->set(property::kLegacyState, std::int32_t{0x2});
  EXPECT_TRUE(is_selected(*world_.automation.element(item)));
  EXPECT_EQ(legacy_state(*world_.automation.element(item)), 0x2u);
  // The legacy bit is still set, but the selection pattern now says unselected, and it takes
  // precedence.
  item->selectable(false);
  EXPECT_FALSE(is_selected(*world_.automation.element(item)));
}

}  // namespace
}  // namespace tav::desktop::uia
