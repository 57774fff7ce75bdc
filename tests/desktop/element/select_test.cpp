/*
 * Chooses options in lists and combo boxes by their text and checks what was clicked, what ended
 * up selected and why a choice was refused. A control is added to the form and given a handle,
 * select_options looks up its items and clicks them through the fake desk, and the outcome is an
 * Acted record. A refusal is a successful answer with the method "none"; a failure is kept for
 * cases such as an item that will not scroll into view. Hooks on sleep and click stand in for an
 * application that reacts.
 */
#include "desktop/element/select.h"

#include <gtest/gtest.h>

#include "desktop/element/handles.h"
#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::protocol {
// GoogleTest finds this name through argument-dependent lookup.
void PrintTo(const Acted& acted, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << acted.method << " refused=" << (acted.refused ? std::string(refusal_name(*acted.refused)) : "-")
       << " checked=" << acted.checked.value_or("-") << " selected=[";
  for (const std::string& text : acted.selected) *out << text << ";";
  *out << "]";
}
}  // namespace tav::desktop::protocol

namespace tav::desktop::uia {
namespace {

class Select : public ::testing::Test {
 protected:
  void SetUp() override { root_ = world_.window(1, "Form", {0, 0, 400, 600}); }

  // A list of items, 20 pixels high each, from y = 0.
  FakeNodeRef list(std::vector<std::string> names, bool several) {
    // The items are stacked from the top edge, so item i has its centre at (100, 20 * i + 10); the
    // click and covering tests rely on this.
    FakeNodeRef list = FakeNode::make("list", "Items")->at(0, 0, 200, 400)->with_pattern(pattern::kSelection);
    list->set(property::kCanSelectMultiple, several);
    for (std::size_t i = 0; i < names.size(); ++i) {
      list->add(FakeNode::make("listitem", names[i])
                    ->at(0, static_cast<std::int32_t>(i) * 20, 200, 20)
                    ->selectable(false));
    }
    return list;
  }

  std::uint32_t issue(const FakeNodeRef& node) {
    root_->add(node);
    return issue_id(world_.client,
                    HandleEntry{HandleEntry::Kind::Element, 1, world_.automation.element(node), {}});
  }

  // For calls that should succeed, refusals included. After a failure it records the message and
  // returns an empty record; tests of failures call select_options directly.
  protocol::Acted select(std::uint32_t id, std::vector<std::string> wanted) {
    auto acted = select_options(world_.client, world_.desk, id, wanted);
    EXPECT_TRUE(acted) << (acted ? "" : acted.error().message);
    return acted ? acted.value() : protocol::Acted{};
  }

  FakeWorld world_;
  FakeNodeRef root_;
};

TEST_F(Select, OptionsMatchByCollapsedTextThenWithoutCase) {
  FakeNodeRef items = list({"new york", "New York", "Boston"}, false);
  std::uint32_t id = issue(items);
  // Collapsing the spaces gives "New York", which matches the second item exactly. A search that
  // ignored case from the start would have stopped at "new york".
  EXPECT_EQ(select(id, {"  New   York "}),
            (protocol::Acted{"click", std::nullopt, std::nullopt, {"New York"}}));
  EXPECT_EQ(items->child(1)->clicks, 1);
  EXPECT_EQ(select(id, {"BOSTON"}), (protocol::Acted{"click", std::nullopt, std::nullopt, {"Boston"}}));
  // An already selected item is still clicked once.
  EXPECT_EQ(select(id, {"Boston"}).method, "click");
  EXPECT_EQ(items->child(2)->clicks, 2);
}

TEST_F(Select, Refusals) {
  FakeNodeRef single = list({"A", "B"}, false);
  std::uint32_t id = issue(single);
  // A list that takes one choice refuses two. The flag is false for a plain list and true for a
  // combo box.
  EXPECT_EQ(select(id, {"A", "B"}),
            (protocol::Acted{"none", protocol::Refusal{protocol::refusal::Single{false}}, std::nullopt, {}}));
  // The refusal names the text that was not found and the options there are, so the caller can
  // choose again.
  EXPECT_EQ(select(id, {"C"}),
            (protocol::Acted{
                "none", protocol::Refusal{protocol::refusal::Missing{"C", {"A", "B"}}}, std::nullopt, {}}));
  // The refusal repeats "b" as it was asked for, not "B" as the item spells it.
  single->child(1)->set(property::kIsEnabled, false);
  EXPECT_EQ(
      select(id, {"b"}),
      (protocol::Acted{"none", protocol::Refusal{protocol::refusal::OptionDisabled{"b"}}, std::nullopt, {}}));
  EXPECT_TRUE(world_.desk.clicks.empty());

  std::vector<std::string> many;
  // Of the 30 options a refusal lists at most 20.
  for (int i = 0; i < 30; ++i) many.push_back("Item " + std::to_string(i));
  auto acted = select(issue(list(many, false)), {"Nothing"});
  ASSERT_TRUE(acted.refused);
  EXPECT_EQ(std::get<protocol::refusal::Missing>(*acted.refused).options.size(), 20u);

  FakeNodeRef button = FakeNode::make("button", "Go")->cls("Btn");
  // A button has no options to select, so the refusal tells its role and class name.
  EXPECT_EQ(select(issue(button), {"x"}),
            (protocol::Acted{
                "none", protocol::Refusal{protocol::refusal::Kind{"button", "Btn"}}, std::nullopt, {}}));
  std::uint32_t text = ocr_text_element(world_.client, "A", {0, 0, 5, 5}, world_.info(1)).id;
  EXPECT_EQ(select_options(world_.client, world_.desk, text, {"A"}).error().message,
            "text found by OCR cannot be selected; select the control itself");
}

TEST_F(Select, AMultiSelectionListClicksWhatDiffersWithControl) {
  FakeNodeRef items = list({"A", "B", "C"}, true);
  // A and C start selected while B and C are wanted. A is clicked off and B on, both with Control
  // held so that the rest of the selection survives; C already fits and gets no click.
  items->child(0)->set(property::kIsSelected, true);
  items->child(2)->set(property::kIsSelected, true);
  std::uint32_t id = issue(items);
  EXPECT_EQ(select(id, {"B", "C"}), (protocol::Acted{"click", std::nullopt, std::nullopt, {"B", "C"}}));
  ASSERT_EQ(world_.desk.clicks.size(), 2u);
  EXPECT_EQ(world_.desk.clicks[0], (FakeDesk::Click{{100, 10}, 1, protocol::MouseButton::Left, "Control"}));
  EXPECT_EQ(world_.desk.clicks[1], (FakeDesk::Click{{100, 30}, 1, protocol::MouseButton::Left, "Control"}));
  EXPECT_EQ(items->child(2)->clicks, 0);
  // Wanting nothing clears the selection.
  EXPECT_EQ(select(id, {}), (protocol::Acted{"click", std::nullopt, std::nullopt, {}}));
}

TEST_F(Select, ACoveredItemIsNotClicked) {
  FakeNodeRef items = list({"A", "B"}, false);
  std::uint32_t id = issue(items);
  // The popup covers y from 20 to 60 and so the centre of B at (100, 30). It has to be raised, as
  // new windows start at the back.
  FakeNodeRef popup = world_.window(2, "Popup", {0, 20, 300, 40}, "C:\\Other\\popup.exe");
  world_.automation.raise(2);
  EXPECT_EQ(select(id, {"B"}), (protocol::Acted{"none",
                                                protocol::Refusal{protocol::refusal::Covered{
                                                    "B", "{ role: \"window\", name: \"Popup\" }"}},
                                                std::nullopt,
                                                {}}));
  EXPECT_TRUE(world_.desk.clicks.empty());
}

TEST_F(Select, AnItemOutOfViewIsScrolledToItsPercent) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("Item " + std::to_string(i));
  FakeNodeRef items = list(names, false)->at(0, 0, 200, 200)->scrollable(-1, 0, 100, 10);
  // Ten items of 20 pixels fill the height of 200, so items 0 to 9 are in view and the rest are
  // marked offscreen.
  for (int i = 10; i < 100; ++i) items->child(static_cast<std::size_t>(i))->set(property::kIsOffscreen, true);
  FakeNodeRef wanted = items->child(45);
  std::uint32_t id = issue(items);
  // Stands in for the application: once a scroll has been asked for, the wanted item turns up
  // inside the list during the next wait.
  world_.desk.on_sleep = [&](std::uint64_t) {
    if (!items->scroll_percents.empty()) wanted->set(property::kIsOffscreen, false)->at(0, 100, 200, 20);
  };
  EXPECT_EQ(select(id, {"Item 45"}).selected, (std::vector<std::string>{"Item 45"}));
  ASSERT_EQ(items->scroll_percents.size(), 1u);
  // Item 45 of the 90 that lie beyond one view of ten gives 50 percent.
  EXPECT_DOUBLE_EQ(items->scroll_percents[0].second, 45.0 / 90 * 100);

  FakeNodeRef stuck = items->child(80);
  // The hook moves item 45 alone, so item 80 stays offscreen after the scroll and the call fails
  // instead of clicking elsewhere.
  auto failed = select_options(world_.client, world_.desk, id, {"Item 80"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (protocol::Failure{protocol::FailureKind::Fail,
                                               "the item \"Item 80\" could not be scrolled into view"}));
}

TEST_F(Select, AComboBoxIsOpenedAndClosedAroundTheChoice) {
  FakeNodeRef combo =
      FakeNode::make("combobox", "City")->at(0, 0, 200, 20)->expandable(0)->with_pattern(pattern::kSelection);
  FakeNodeRef drop = FakeNode::make("list")->at(0, 20, 200, 60);
  drop->add(FakeNode::make("listitem", "Oslo")->at(0, 20, 200, 20)->selectable(false));
  drop->add(FakeNode::make("listitem", "Rome")->at(0, 40, 200, 20)->selectable(false));
  combo->add(drop);
  std::uint32_t id = issue(combo);
  // Refused because a combo box holds one choice; the state check that follows shows the box
  // closed.
  EXPECT_EQ(select(id, {"Oslo", "Rome"}),
            (protocol::Acted{"none", protocol::Refusal{protocol::refusal::Single{true}}, std::nullopt, {}}));
  EXPECT_EQ(combo->get(property::kExpandCollapseState), PropertyValue{std::int32_t{0}});
  // The text matches without case, and the answer carries the option's own spelling, "Rome".
  EXPECT_EQ(select(id, {"rome"}), (protocol::Acted{"click", std::nullopt, std::nullopt, {"Rome"}}));
  EXPECT_EQ(combo->get(property::kExpandCollapseState), PropertyValue{std::int32_t{0}});
  EXPECT_EQ(select(id, {"Paris"}),
            (protocol::Acted{"none",
                             protocol::Refusal{protocol::refusal::Missing{"Paris", {"Oslo", "Rome"}}},
                             std::nullopt,
                             {}}));
  // The options had to be read to list them in the refusal, and the box must be closed again even
  // though nothing was chosen.
  EXPECT_EQ(combo->get(property::kExpandCollapseState), PropertyValue{std::int32_t{0}});
  // A drop-down that was open stays open.
  combo->set(property::kExpandCollapseState, std::int32_t{1});
  // Only a box that the call opened itself is closed afterwards; here the state 1 set above must
  // survive the refusal.
  EXPECT_EQ(select(id, {"Paris"}).method, "none");
  EXPECT_EQ(combo->get(property::kExpandCollapseState), PropertyValue{std::int32_t{1}});
}

TEST_F(Select, AComboBoxWithoutExpandCollapseClosesWithEscape) {
  FakeNodeRef combo =
      FakeNode::make("combobox", "City")->at(0, 0, 200, 20)->with_pattern(pattern::kSelection);
  FakeNodeRef drop = FakeNode::make("list")->at(0, 20, 200, 60);
  drop->add(FakeNode::make("listitem", "Oslo")->at(0, 20, 200, 20)->set(property::kIsOffscreen, true));
  combo->add(drop);
  std::uint32_t id = issue(combo);
  // Stands in for the drop-down opening: a click on the box makes the option visible, as there is
  // no expand pattern to call.
  combo->on_click = [&](FakeNode&) { drop->child(0)->set(property::kIsOffscreen, false); };
  EXPECT_EQ(select(id, {"Paris"}).method, "none");
  EXPECT_EQ(world_.desk.clicks.size(), 1u);  // opened by a click on the box
  // One Escape closes what the click opened, even though "Paris" was not there to choose.
  EXPECT_EQ(world_.desk.keys, (std::vector<std::string>{"Escape"}));
}

}  // namespace
}  // namespace tav::desktop::uia
