/*
 * Asks whether an element is ready for an action, given what the action needs: an enabled element,
 * an editable one, or a free point for the pointer. Nodes are put into the fake tree and given a
 * handle directly, without a search, and ready() turns the answer into one string to compare.
 * Movement is imitated through the desk's sleep hook, and covering through raised windows or later
 * siblings. The answers depend on the live nodes, so tests change a node and ask again with the
 * same id.
 */
#include "desktop/element/element_readiness.h"

#include <gtest/gtest.h>

#include "desktop/element/handles.h"
#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

class ElementReadiness : public ::testing::Test {
 protected:
  void SetUp() override { root_ = world_.window(1, "Form", {0, 0, 400, 300}); }

  // Adds the node to the tree before wrapping it as an element. The entry always names window 1,
  // so a parent passed here has to lie in that window.
  std::uint32_t issue(const FakeNodeRef& node, const FakeNodeRef& parent = nullptr) {
    (parent ? parent : root_)->add(node);
    return issue_id(world_.client,
                    HandleEntry{HandleEntry::Kind::Element, 1, world_.automation.element(node), {}});
  }

  // Folds the three outcomes into one string: "failure: " with the message, the bare state name,
  // or "covered by" with the description of what is on top.
  std::string ready(std::uint32_t id, protocol::Need need) {
    auto answer = element_readiness(world_.client, world_.desk, id, need);
    if (!answer) return "failure: " + answer.error().message;
    std::string state(protocol::readiness_name(answer.value()));
    if (auto* covered = std::get_if<protocol::readiness::Covered>(&answer.value()))
      state += " by " + covered->by;
    return state;
  }

  FakeWorld world_;
  FakeNodeRef root_;
};

TEST_F(ElementReadiness, TheStatesOfAnElement) {
  std::uint32_t text = ocr_text_element(world_.client, "Hi", {0, 0, 0, 0}, world_.info(1)).id;
  // Recognised text has no control behind it, so it is ready under the strictest need, even with
  // an empty rectangle.
  EXPECT_EQ(ready(text, protocol::Need{true, true, protocol::PointerNeed::Always}), "ready");

  FakeNodeRef button = FakeNode::make("button", "Go")->at(10, 10, 50, 20)->set(property::kIsEnabled, false);
  std::uint32_t id = issue(button);
  // A disabled button is reported as such only when the need asks for an enabled element; the
  // empty need lets it pass.
  EXPECT_EQ(ready(id, protocol::Need{}), "ready");
  EXPECT_EQ(ready(id, protocol::Need{true, false, protocol::PointerNeed::No}), "disabled");

  FakeNodeRef locked = FakeNode::make("edit", "Locked")->at(10, 40, 50, 20)->value("x", true);
  std::uint32_t locked_id = issue(locked);
  // The second argument of value() made the field read-only. That leaves it enabled, so only the
  // need for an editable element refuses it.
  EXPECT_EQ(ready(locked_id, protocol::Need{true, false, protocol::PointerNeed::No}), "ready");
  EXPECT_EQ(ready(locked_id, protocol::Need{false, true, protocol::PointerNeed::No}), "read_only");

  EXPECT_EQ(ready(99, protocol::Need{}), "failure: unknown element; find it again");
  button->gone = true;
  EXPECT_EQ(ready(id, protocol::Need{}), "failure: the element is no longer there");
}

TEST_F(ElementReadiness, AnOffscreenItemIsScrolledIntoViewFirst) {
  FakeNodeRef item = FakeNode::make("listitem", "Far")->at(10, 10, 50, 20)->set(property::kIsOffscreen, true);
  std::uint32_t id = issue(item);
  // Without the scroll pattern nothing can bring the item into view, so the state stays offscreen.
  // Once the pattern is added, the same id scrolls once and is ready.
  EXPECT_EQ(ready(id, protocol::Need{}), "offscreen");
  item->with_pattern(pattern::kScrollItem);
  EXPECT_EQ(ready(id, protocol::Need{}), "ready");
  EXPECT_EQ(item->scrolls_into_view, 1);
}

TEST_F(ElementReadiness, AnElementThatMovesIsMoving) {
  FakeNodeRef button = FakeNode::make("button", "Go")->at(10, 10, 50, 20);
  std::uint32_t id = issue(button);
  // The button shifts by one pixel while the readiness check waits, so its rectangle differs
  // before and after the pause.
  world_.desk.on_sleep = [&](std::uint64_t) { button->at(11, 10, 50, 20); };
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}), "moving");
  world_.desk.on_sleep = nullptr;
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}), "ready");
  // Both calls together focused window 1 just once.
  EXPECT_EQ(world_.desk.focused, (std::vector<std::uint64_t>{1}));
}

TEST_F(ElementReadiness, PatternClicksAndScrollersNeedNoFreePoint) {
  FakeNodeRef button = FakeNode::make("button", "Go")->at(10, 10, 50, 20)->with_pattern(pattern::kInvoke);
  std::uint32_t id = issue(button);
  FakeNodeRef cover = world_.window(2, "Message", {0, 0, 100, 100}, "C:\\Other\\popup.exe");
  cover->add(FakeNode::make("button", "Close")->at(20, 10, 40, 20));
  // New windows go behind the others, so without raising it the popup would cover nothing.
  world_.automation.raise(2);
  // The button's centre is (35, 20), inside "Close", which spans 20 to 60 by 10 to 30. Because the
  // button can be invoked through its pattern, a Click need does not care; Always insists on the
  // real pointer and reports the cover.
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Click}), "ready");
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}),
            "covered by { role: \"button\", name: \"Close\" }");
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::No}), "ready");
  Covering covering = covering_window(world_.client, world_.desk, id);
  EXPECT_TRUE(covering.covered);
  EXPECT_EQ(covering.window, 2u);
}

TEST_F(ElementReadiness, CoveringDescriptions) {
  FakeNodeRef button = FakeNode::make("button", "Go")->at(10, 10, 50, 20);
  std::uint32_t id = issue(button);
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}), "ready");
  EXPECT_FALSE(covering_window(world_.client, world_.desk, id).covered);

  // A tooltip of the same app over the centre: a nameless element inside a named pane.
  FakeNodeRef tip = FakeNode::make("pane", "Hints")->at(30, 15, 40, 20);
  tip->add(FakeNode::make("image")->at(30, 15, 40, 20));
  root_->add(tip);
  // The centre (35, 20) lies in the image, which has no name of its own, so the named pane around
  // it is added to the description.
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}),
            "covered by { role: \"image\" } in { role: \"pane\", name: \"Hints\" }");
  tip->set(property::kName, std::string());
  // The window root is emptied too, so that no ancestor is left with a name to put after "in".
  root_->set(property::kName, std::string());
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}),
            "covered by { role: \"image\" }");
  // This takes away the button as well as the tooltip, so the button has to be added again below.
  root_->remove_children();

  // Another app's window whose element cannot be had.
  root_->add(button);
  world_.window(3, "Locked \"box\"", {0, 0, 200, 200})->set(property::kName, std::string("Locked"));
  world_.automation.raise(3);
  world_.automation.window(3).unreachable = true;
  world_.automation.window(3).root->remove_children();
  // The description uses the name set on the root node, "Locked", and not the longer window title.
  EXPECT_EQ(ready(id, protocol::Need{false, false, protocol::PointerNeed::Always}),
            "covered by { role: \"window\", name: \"Locked\" }");
}

}  // namespace
}  // namespace tav::desktop::uia
