/*
 * Runs the handle table over the fake desktop: a search issues a numeric id, and the click point,
 * bounds and window of an element are then asked for by that id. The table and its counter belong
 * to the client in world_, so a new fixture starts again at 1. A node changed after its id was
 * issued shows how an old id answers. The last test skips ids and asks directly for the part of an
 * element that is visible.
 */
#include "desktop/element/handles.h"

#include <gtest/gtest.h>

#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = world_.window(1, "Form");
    button_ = FakeNode::make("button", "Go")->at(10, 20, 5, 3);
    root_->add(button_);
  }

  // Searches again on each call, so each successful call uses up one id. A failure is recorded
  // without stopping the test, and 0 is returned, which differs from the ids expected here.
  std::uint32_t find_go() {
    protocol::Query query;
    query.name = "Go";
    auto found = find_element(world_.client, query, world_.windows());
    EXPECT_TRUE(found && found.value());
    return found && found.value() ? found.value()->id : 0;
  }

  FakeWorld world_;
  FakeNodeRef root_;
  FakeNodeRef button_;
};

TEST_F(Handles, IdsCountUpAndTheSameElementGetsANewIdEachTime) {
  EXPECT_EQ(find_go(), 1u);
  EXPECT_EQ(find_go(), 2u);
  EXPECT_EQ(find_go(), 3u);
}

TEST_F(Handles, FindAnswersTheElementRecord) {
  button_->value("v")->id("go")->cls("Btn");
  protocol::Query query;
  query.name = "go";
  auto found = find_element(world_.client, query, world_.windows());
  ASSERT_TRUE(found && found.value());
  // The id is 1 because this is the first search of a fresh client. The query "go" finds "Go"
  // without regard to case, while the record keeps the element's own spelling.
  EXPECT_EQ(*found.value(), (desktop::protocol::Element{
                                1, "button", "Go", "go", "Btn", "v", true, true, {10, 20, 5, 3}, "Form"}));
  query.name = "Nothing";
  found = find_element(world_.client, query, world_.windows());
  // No match is a successful answer that holds nothing, so the two checks are separate.
  ASSERT_TRUE(found);
  EXPECT_FALSE(found.value());
}

TEST_F(Handles, TheTableEmptiesItselfBeforeTheId4097) {
  // Fills the table to its limit with 4096 ids for one and the same button; the first and the last
  // must still resolve before the next search.
  for (std::uint32_t i = 1; i <= 4096; ++i) ASSERT_EQ(find_go(), i);
  EXPECT_TRUE(handle_bounds(world_.client, 1));
  EXPECT_TRUE(handle_bounds(world_.client, 4096));
  EXPECT_EQ(find_go(), 4097u);
  // Issuing 4097 drops the whole table and not just the oldest entry, so ids from its start,
  // middle and end are all unknown.
  for (std::uint32_t stale : {1u, 2000u, 4096u}) {
    auto bounds = handle_bounds(world_.client, stale);
    ASSERT_FALSE(bounds);
    EXPECT_EQ(bounds.error(),
              (protocol::Failure{protocol::FailureKind::Error, "unknown element; find it again"}));
  }
  EXPECT_TRUE(handle_bounds(world_.client, 4097));
  // The counter goes on after the table is emptied for a new test.
  world_.client.clear_table();
  EXPECT_EQ(find_go(), 4098u);
}

TEST_F(Handles, StaleIdsAnswerWhatWentWrong) {
  std::uint32_t id = find_go();
  // The centre in whole numbers: 10 + 5 / 2 = 12 and 20 + 3 / 2 = 21.
  EXPECT_EQ(click_point(world_.client, world_.desk, id).value(), (Point{12, 21}));
  button_->at(0, 0, 0, 0);
  auto no_area = click_point(world_.client, world_.desk, id);
  ASSERT_FALSE(no_area);
  EXPECT_EQ(no_area.error(),
            (protocol::Failure{protocol::FailureKind::Fail,
                               "the element has no area on screen (hidden or scrolled away)"}));
  // The rectangle is still empty here, so this also shows that a vanished element is reported
  // ahead of a missing area.
  button_->gone = true;
  auto gone = click_point(world_.client, world_.desk, id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (protocol::Failure{protocol::FailureKind::Fail, "the element is no longer there"}));
  EXPECT_EQ(handle_bounds(world_.client, id).error().message, "the element is no longer there");
  button_->gone = false;
  // The element is back but its rectangle cannot be read, which counts as an Error and not as the
  // Fail of a vanished element.
  button_->failing_current[property::kBoundingRectangle] = kFailed;
  EXPECT_EQ(handle_bounds(world_.client, id).error().kind, protocol::FailureKind::Error);
}

TEST_F(Handles, AnOffscreenElementIsScrolledIntoViewFirst) {
  button_->with_pattern(pattern::kScrollItem)->set(property::kIsOffscreen, true);
  std::uint32_t id = find_go();
  EXPECT_TRUE(click_point(world_.client, world_.desk, id));
  EXPECT_EQ(button_->scrolls_into_view, 1);
}

TEST_F(Handles, RecognisedTextsShareTheCounterAndKeepTheirRectangle) {
  EXPECT_EQ(find_go(), 1u);
  desktop::protocol::Element text =
      ocr_text_element(world_.client, "Total", {100, 100, 40, 10}, world_.info(1));
  EXPECT_EQ(text, (desktop::protocol::Element{
                      2, "text", "Total", "", "", std::nullopt, true, true, {100, 100, 40, 10}, "Form"}));
  // Id 2 follows the button's 1. The point is the centre of the stored rectangle: 100 + 40 / 2 =
  // 120 and 100 + 10 / 2 = 105.
  EXPECT_EQ(click_point(world_.client, world_.desk, 2).value(), (Point{120, 105}));
  EXPECT_EQ(handle_window(world_.client, 2).value(), 1u);
}

TEST_F(Handles, TheVisibleRectangleIsClippedByWindowAndScrollingAncestors) {
  FakeNodeRef list = FakeNode::make("list", "Items")->at(0, 100, 200, 50)->scrollable(-1, 0, 100, 50);
  FakeNodeRef item = FakeNode::make("listitem", "Row")->at(0, 130, 200, 40);
  list->add(item);
  root_->add(list);
  // The list ends at y = 150 and the row runs from 130 to 170, so 20 of its 40 pixels remain.
  EXPECT_EQ(visible_rect(world_.desk, *world_.automation.element(item), std::nullopt).value(),
            (Rect{0, 130, 200, 20}));
  // A combo box does not clip its own drop-down.
  list->set(property::kControlType, std::int32_t{50003});
  EXPECT_EQ(visible_rect(world_.desk, *world_.automation.element(item), std::nullopt).value(),
            (Rect{0, 130, 200, 40}));
  // Now the window does the clipping: it ends at 800 by 600, which leaves 100 by 100 of the item.
  item->at(700, 500, 200, 200);
  EXPECT_EQ(visible_rect(world_.desk, *world_.automation.element(item), 1u).value(),
            (Rect{700, 500, 100, 100}));
}

}  // namespace
}  // namespace tav::desktop::uia
