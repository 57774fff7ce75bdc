/*
 * Checks how snapshot_windows turns fake UI Automation trees into protocol::Node trees: what is
 * kept, lifted out or dropped, which states are reported and where a large tree is cut off. The
 * tests build FakeNode trees in a FakeWorld, take a snapshot and compare the result with an
 * expected tree, single fields or counts.
 */
#include "desktop/element/snapshot.h"

#include <gtest/gtest.h>

#include "base/json/value.h"

#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::protocol {

// GoogleTest finds this name through argument-dependent lookup.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const Node& node, std::ostream* out) { *out << json::write_compact(node_to_json(node)); }

}  // namespace tav::desktop::protocol

namespace tav::desktop::uia {
namespace {

// Fields other than role, name and children keep their defaults, and a test that expects more sets
// them afterwards. The name is present even when it is empty, so an expected node without a name
// needs name.reset().
protocol::Node named(std::string role, std::string name, std::vector<protocol::Node> children = {}) {
  protocol::Node node;
  node.role = std::move(role);
  node.name = std::move(name);
  node.children = std::move(children);
  return node;
}

TEST(Snapshot, TwoWindowsUnderTheApplicationRoot) {
  FakeWorld world;
  world.window(1, "Main");
  world.window(2, "Tools");
  // The element's name differs from the window title, and the expected node is still called
  // "Tools": the title wins.
  world.automation.window(2).root->set(property::kName, std::string("Element name"));
  protocol::Node root = snapshot_windows(world.client, world.windows(), "Notes");
  EXPECT_EQ(root, named("application", "Notes", {named("window", "Main"), named("window", "Tools")}));
}

TEST(Snapshot, LiftingAndDropping) {
  FakeWorld world;
  FakeNodeRef main = world.window(1, "Main");
  FakeNodeRef group = FakeNode::make("group");  // depth 1: lifted
  FakeNodeRef pane = FakeNode::make("pane");
  pane->add(FakeNode::make("button", "A"));
  pane->add(FakeNode::make("button", "B"));
  group->add(pane);
  // The automation id sets this nameless pane apart from the one above: it stays as a node, while
  // the other is replaced by its buttons A and B.
  FakeNodeRef kept = FakeNode::make("pane")->id("toolbar");
  kept->add(FakeNode::make("button", "C"));
  group->add(kept);
  FakeNodeRef ok = FakeNode::make("button", "OK");
  // A text that repeats the button's name is dropped. "Cancel now" below differs from "Cancel", so
  // that text stays.
  ok->add(FakeNode::make("text", "OK"));
  group->add(ok);
  FakeNodeRef cancel = FakeNode::make("button", "Cancel");
  cancel->add(FakeNode::make("text", "Cancel now"));
  group->add(cancel);
  // A nameless text goes together with its subtree: the button under it is absent from the
  // expected window.
  FakeNodeRef blank = FakeNode::make("text");
  blank->add(FakeNode::make("button", "Under a blank text"));
  group->add(blank);
  // A nameless list item takes the name of its text, which then is not listed as a child.
  FakeNodeRef item = FakeNode::make("listitem");
  item->add(FakeNode::make("text", "Inner"));
  group->add(item);
  main->add(group);
  main->set(property::kControlType, std::int32_t{50033});  // the window's own element is a nameless pane

  protocol::Node root = snapshot_windows(world.client, world.windows(), "");
  // An empty application name leaves the root's name unset instead of storing an empty string.
  EXPECT_FALSE(root.name.has_value());
  ASSERT_EQ(root.children.size(), 1u);
  protocol::Node expected_kept = named("pane", "", {named("button", "C")});
  expected_kept.name.reset();
  expected_kept.automation_id = "toolbar";
  protocol::Node window =
      named("window", "Main",
            {named("button", "A"), named("button", "B"), expected_kept, named("button", "OK"),
             named("button", "Cancel", {named("text", "Cancel now")}), named("listitem", "Inner")});
  EXPECT_EQ(root.children[0], window);
}

TEST(Snapshot, StatesOfAnElement) {
  FakeWorld world;
  FakeNodeRef main = world.window(1, "Main");
  main->add(FakeNode::make("checkbox", "Off")->toggle(0)->set(property::kIsEnabled, false));
  main->add(FakeNode::make("checkbox", "On")->toggle(1));
  main->add(FakeNode::make("treeitem", "Open")
                ->expandable(1)
                ->selectable(true)
                ->set(property::kHasKeyboardFocus, true));
  main->add(FakeNode::make("edit", "Pass")->value("secret")->set(property::kIsPassword, true));
  protocol::Node root = snapshot_windows(world.client, world.windows(), "App");
  const std::vector<protocol::Node>& nodes = root.children.at(0).children;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].checked, "false");
  EXPECT_EQ(nodes[0].disabled, true);
  EXPECT_EQ(nodes[1].checked, "true");
  // Only the disabled state is reported; an enabled control leaves the field unset instead of
  // saying false.
  EXPECT_FALSE(nodes[1].disabled.has_value());
  EXPECT_EQ(nodes[2].expanded, true);
  EXPECT_EQ(nodes[2].selected, true);
  EXPECT_EQ(nodes[2].focused, true);
  // The element holds "secret" as its value, but a password field must not carry it into the
  // snapshot.
  EXPECT_FALSE(nodes[3].value.has_value());
}

std::size_t count_nodes(const protocol::Node& node) {
  std::size_t count = 1;
  for (const protocol::Node& child : node.children) count += count_nodes(child);
  return count;
}

// A leaf has depth 1, so the result counts levels of nodes, not the steps between them.
std::size_t depth_of(const protocol::Node& node) {
  std::size_t deepest = 0;
  for (const protocol::Node& child : node.children) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

TEST(Snapshot, TheBudgetAndTheDepthBoundTheTree) {
  FakeWorld world;
  FakeNodeRef main = world.window(1, "Main");
  // 100 lists with 40 items each make 4,100 elements below the window, well over the budget of
  // about 3,000 checked below.
  for (int i = 0; i < 100; ++i) {
    FakeNodeRef list = FakeNode::make("list", "List " + std::to_string(i));
    for (int j = 0; j < 40; ++j) list->add(FakeNode::make("listitem", "Item"));
    main->add(list);
  }
  protocol::Node root = snapshot_windows(world.client, world.windows(), "App");
  std::size_t nodes = count_nodes(root) - 1;  // less the application root
  EXPECT_GE(nodes, 3000u);
  EXPECT_LE(nodes, 3003u);

  FakeWorld deep;
  FakeNodeRef at = deep.window(1, "Deep");
  // The groups need names: nameless ones are lifted out and would add no depth.
  for (int level = 0; level < 80; ++level) {
    FakeNodeRef next = FakeNode::make("group", "Level " + std::to_string(level + 1));
    at->add(next);
    at = next;
  }
  protocol::Node deep_root = snapshot_windows(deep.client, deep.windows(), "App");
  EXPECT_EQ(depth_of(deep_root.children.at(0)), 61u);  // the window's element and 60 levels below it
}

}  // namespace
}  // namespace tav::desktop::uia
