/*
 * Drives checking, scrolling and pressing of controls against a fake UI tree and a fake desktop
 * that record what is done to them. A case that acts on one element builds a node, hangs it under
 * window 1, trades it for an id and hands that id to the function under test. The returned method
 * tells which route was taken, and the recorded clicks, wheel turns and scroll percentages tell
 * what reached the desktop. Those records pile up within a case, so later expectations count what
 * earlier steps did.
 */
#include "desktop/element/actions.h"

#include <cmath>

#include <gtest/gtest.h>

#include "desktop/element/handles.h"
#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

// GoogleTest builds a new fixture for each TEST_F, so the tree, the issued ids and the desktop's
// records do not carry over from one case to the next.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override { root_ = world_.window(1, "Form"); }

  // Hangs the node under `parent`, or under the window when none is given, and returns an id for
  // it. A parent given here is not itself attached to the window; the caller has to do that.
  std::uint32_t issue(const FakeNodeRef& node, const FakeNodeRef& parent = nullptr) {
    (parent ? parent : root_)->add(node);
    return issue_id(world_.client,
                    HandleEntry{HandleEntry::Kind::Element, 1, world_.automation.element(node), {}});
  }

  // A failure is reported with its message and then replaced by an empty Acted, so the case runs
  // on instead of reading a value that is not there.
  protocol::Acted check(std::uint32_t id, bool checked, bool click = true) {
    auto acted = check_element(world_.client, world_.desk, id, checked, click);
    EXPECT_TRUE(acted) << (acted ? "" : acted.error().message);
    return acted ? acted.value() : protocol::Acted{};
  }

  FakeWorld world_;
  FakeNodeRef root_;
};

TEST_F(Actions, CheckRefusalsAndTheStateThatAlreadyHolds) {
  auto unknown = check_element(world_.client, world_.desk, 42, true, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            (protocol::Failure{protocol::FailureKind::Error, "unknown element; find it again"}));
  // Text found by OCR gets an id just as controls do, so the id is known here and the refusal
  // comes from the kind of entry behind it.
  std::uint32_t text = ocr_text_element(world_.client, "Bold", {1, 1, 5, 5}, world_.info(1)).id;
  EXPECT_EQ(check_element(world_.client, world_.desk, text, true, true).error().message,
            "text found by OCR cannot be checked; select the control itself");

  // The box is already on, so the wanted state holds: method "none", state "true", and no click
  // that would have switched it off.
  FakeNodeRef box = FakeNode::make("checkbox", "Bold")->at(0, 0, 10, 10)->toggle(1);
  EXPECT_EQ(check(issue(box), true), (protocol::Acted{"none", std::nullopt, "true", {}}));
  EXPECT_TRUE(world_.desk.clicks.empty());

  FakeNodeRef button = FakeNode::make("button", "Go")->cls("Btn");
  EXPECT_EQ(check(issue(button), true),
            (protocol::Acted{
                "none", protocol::Refusal{protocol::refusal::Kind{"button", "Btn"}}, std::nullopt, {}}));

  // A selected radio button cannot be unchecked by itself. The refusal still carries the present
  // state, "true".
  FakeNodeRef radio = FakeNode::make("radiobutton", "A")->at(0, 20, 10, 10)->selectable(true);
  EXPECT_EQ(check(issue(radio), false),
            (protocol::Acted{"none", protocol::Refusal{protocol::refusal::Radio{}}, "true", {}}));

  // With `click` false the state is merely reported: "false" comes back although true was asked
  // for, with no refusal and no click.
  FakeNodeRef unclicked = FakeNode::make("checkbox", "Italic")->at(0, 40, 10, 10)->toggle(0);
  EXPECT_EQ(check(issue(unclicked), true, false), (protocol::Acted{"none", std::nullopt, "false", {}}));
  EXPECT_TRUE(world_.desk.clicks.empty());
}

TEST_F(Actions, CheckClicksUntilTheStateHoldsAtMostThreeTimes) {
  FakeNodeRef tri = FakeNode::make("checkbox", "Tri")->at(0, 0, 10, 10)->toggle(0);
  // A three-state box: the first click takes it from 0 to 2 (indeterminate), which is not yet
  // checked, and the second from 2 to 1, so two clicks are expected.
  tri->toggle_cycle = {0, 2, 1};
  EXPECT_EQ(check(issue(tri), true), (protocol::Acted{"click", std::nullopt, "true", {}}));
  EXPECT_EQ(tri->clicks, 2);

  FakeNodeRef stuck = FakeNode::make("checkbox", "Stuck")->at(0, 20, 10, 10)->toggle(0);
  // An inert box ignores its click. The state is awaited for at least 1000 ms on the desk's clock,
  // and since nothing changed there is no second click; clicking again could undo a change that is
  // merely late.
  stuck->inert = true;
  std::uint64_t before = world_.desk.clock_ms();
  EXPECT_EQ(check(issue(stuck), true), (protocol::Acted{"click", std::nullopt, "false", {}}));
  EXPECT_EQ(world_.desk.clicks.size(), 3u);  // two for the first box, one here
  EXPECT_GE(world_.desk.clock_ms() - before, 1000u);

  FakeNodeRef spinning = FakeNode::make("checkbox", "Spin")->at(0, 40, 10, 10)->toggle(0);
  // This cycle has no checked state: 0, 2, 0, 2 uses up the three clicks, and the attempts end
  // there instead of going on forever.
  spinning->toggle_cycle = {0, 2};
  EXPECT_EQ(check(issue(spinning), true).method, "click");
  EXPECT_EQ(spinning->clicks, 3);

  FakeNodeRef radio = FakeNode::make("radiobutton", "B")->at(0, 60, 10, 10)->selectable(false);
  EXPECT_EQ(check(issue(radio), true), (protocol::Acted{"click", std::nullopt, "true", {}}));
}

TEST_F(Actions, ScrollMovesTheNearestScrollingContainerByPercent) {
  // The list cannot scroll sideways (-1), stands at 10 percent vertically and shows 25 percent of
  // its content.
  FakeNodeRef list = FakeNode::make("list", "Items")->at(0, 0, 300, 200)->scrollable(-1, 10, 100, 25);
  FakeNodeRef item = FakeNode::make("listitem", "Row")->at(0, 0, 300, 20);
  std::uint32_t id = issue(item, list);
  // The row went under the list above; this puts the list itself under the window.
  root_->add(list);
  auto acted = scroll_element(world_.client, world_.desk, id, 0, 400);
  ASSERT_TRUE(acted);
  EXPECT_EQ(acted.value().method, "scroll");
  ASSERT_EQ(list->scroll_percents.size(), 1u);
  EXPECT_EQ(list->scroll_percents[0].first, -1);
  // A 200 high view showing 25 percent means 800 of content, 600 of it hidden, which is the 200 *
  // 3. Scrolling by 400 moves 400 / 600, about 66.7 percent, from 10 to about 76.7. The -1 leaves
  // the horizontal position alone.
  EXPECT_NEAR(list->scroll_percents[0].second, 10 + 400.0 / (200 * 3) * 100, 1e-9);
  ASSERT_TRUE(scroll_element(world_.client, world_.desk, id, 0, 4000));
  // 4000 is far more than the 600 hidden, so the target is held at 100 percent.
  EXPECT_EQ(list->scroll_percents[1].second, 100);
  // Sideways: the list does not scroll that way, so the wheel turns.
  ASSERT_EQ(scroll_element(world_.client, world_.desk, id, 50, 0).value().method, "wheel");
  // The wheel turns over the middle of the row, (150, 10), not of the list, and 50 becomes 50 *
  // 1.2 = 60.
  EXPECT_EQ(world_.desk.wheels.back(), (FakeDesk::Wheel{{150, 10}, 0, 60}));
}

// One unit of distance is 1.2 of wheel, held within 12000 either way: 20000 would give 24000. NaN
// has to be caught before the conversion, since turning it into an integer is undefined. Vertical
// callers negate the amount, because a positive wheel turn goes up.
TEST_F(Actions, WheelAmounts) {
  EXPECT_EQ(-wheel_amount(100), -120);
  EXPECT_EQ(-wheel_amount(20000), -12000);
  EXPECT_EQ(wheel_amount(-20000), -12000);
  EXPECT_EQ(wheel_amount(std::nan("")), 0);
  EXPECT_EQ(wheel_amount(1.25), 2);  // 1.5 rounds away from zero
  EXPECT_EQ(wheel_amount(-1.25), -2);
}

TEST_F(Actions, TheWheelNeedsAnArea) {
  // The label has a size, but at (2000, 2000) it offers no point on screen for the pointer.
  FakeNodeRef label = FakeNode::make("text", "Far away")->at(2000, 2000, 50, 10);
  std::uint32_t id = issue(label);
  auto scrolled = scroll_element(world_.client, world_.desk, id, 0, 100);
  ASSERT_FALSE(scrolled);
  EXPECT_EQ(scrolled.error(),
            (protocol::Failure{protocol::FailureKind::Fail,
                               "the element has no area on screen to turn the wheel over"}));
  // The id stays good when the node moves; the next call sees the new bounds and aims at their
  // middle, (35, 15).
  label->at(10, 10, 50, 10);
  ASSERT_TRUE(scroll_element(world_.client, world_.desk, id, 0, 100));
  EXPECT_EQ(world_.desk.wheels.back(), (FakeDesk::Wheel{{35, 15}, -120, 0}));
}

TEST_F(Actions, ScrollWithoutAnElementUsesTheFocusedElementOfTheApp) {
  FakeNodeRef list = FakeNode::make("list", "Items")->at(0, 0, 300, 200)->scrollable(-1, 0, 100, 50);
  // Focus alone is not enough: the focused element must also belong to the app's process, here
  // 101.
  list->set(property::kHasKeyboardFocus, true)->set(property::kProcessId, std::int32_t{101});
  root_->add(list);
  ASSERT_EQ(scroll_element(world_.client, world_.desk, std::nullopt, 0, 100).value().method, "scroll");
  EXPECT_EQ(list->scroll_percents.size(), 1u);
  list->set(property::kProcessId, std::int32_t{7});  // another process's element: the window is used
  ASSERT_EQ(scroll_element(world_.client, world_.desk, std::nullopt, 0, 100).value().method, "wheel");
}

TEST_F(Actions, PressInWindowInvokesOrClicks) {
  FakeNodeRef ok = FakeNode::make("button", "OK")->at(10, 10, 20, 10)->with_pattern(pattern::kInvoke);
  FakeNodeRef later = FakeNode::make("button", "Later")->at(40, 10, 20, 10);
  root_->add(ok);
  root_->add(later);
  protocol::Query query;
  query.name = "OK";
  EXPECT_EQ(press_in_window(world_.client, world_.desk, world_.info(1), query).value(), true);
  EXPECT_EQ(ok->invokes, 1);
  query.name = "Later";
  EXPECT_EQ(press_in_window(world_.client, world_.desk, world_.info(1), query).value(), true);
  // Without the Invoke pattern the button is clicked at its middle, (40 + 20 / 2, 10 + 10 / 2).
  EXPECT_EQ(world_.desk.clicks.back().point, (Point{50, 15}));
  // A single entry: the click brought the window to the front, while the invoke before it did not.
  EXPECT_EQ(world_.desk.foreground, (std::vector<std::uint64_t>{1}));
  query.name = "Nothing";
  // A query that matches nothing is a successful result holding false, not a failure.
  EXPECT_EQ(press_in_window(world_.client, world_.desk, world_.info(1), query).value(), false);
}

}  // namespace
}  // namespace tav::desktop::uia
