// The SAP component under a screen point, for the spy and the recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/protocol/elements.h"
#include "desktop/sap/sap_point.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "sap_scenario.h"

namespace tav::desktop::sap {
namespace {

// Builds a component with a given rectangle. The scripting name stays empty, so only type, id,
// text and position matter in the hit tests.
SapComponent sap_box(std::string type, std::string id, std::string text, Rect rect,
                     std::vector<SapComponent> children = {}) {
  SapComponent component;
  component.type = std::move(type);
  component.id = std::move(id);
  component.text = std::move(text);
  component.bounds = rect;
  component.children = std::move(children);
  return component;
}

// The strip of 300 by 300 lies inside the window of 500 by 500, and its two buttons share one
// rectangle. Size therefore decides between the levels, and position in the list decides between
// the buttons.
TEST(SapPoint, SmallestComponentWinsAndLaterOnesWinTies) {
  const std::vector<SapComponent> windows{
      sap_box("GuiMainWindow", "wnd[0]", "Main", {0, 0, 500, 500},
              {sap_box("GuiTabStrip", "wnd[0]/usr/tabs", "Details", {0, 0, 300, 300},
                       {sap_box("GuiButton", "wnd[0]/usr/tabs/btnA", "A", {10, 10, 50, 20}),
                        sap_box("GuiButton", "wnd[0]/usr/tabs/btnB", "B", {10, 10, 50, 20})}),
               sap_box("GuiLabel", "wnd[0]/usr/lbl", "Flat", {400, 400, 0, 20})}),
      sap_box("GuiModalWindow", "wnd[1]", "Popup", {600, 0, 100, 100}),
  };
  // An empty id means that the point hits nothing. An empty container means that there is a hit
  // without a container to name.
  const struct {
    std::string name;
    std::int32_t x;
    std::int32_t y;
    std::optional<std::string> id;
    std::optional<std::string> container;
  } cases[] = {
      {"equal areas: the later one", 20, 15, "wnd[0]/usr/tabs/btnB", "wnd[0]/usr/tabs"},
      {"the container itself has no context of its own", 200, 200, "wnd[0]/usr/tabs", std::nullopt},
      {"inside a window on no control", 450, 450, "wnd[0]", std::nullopt},
      {"right edge is outside", 60, 15, "wnd[0]/usr/tabs", std::nullopt},
      {"another window", 650, 50, "wnd[1]", std::nullopt},
      {"outside every window", 900, 900, std::nullopt, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto hit = sap_hit_test(windows, Point{test.x, test.y});
    // A mismatch ends the whole test here, which keeps the accesses below from reading an empty
    // result.
    ASSERT_EQ(hit.has_value(), test.id.has_value());
    if (!hit) continue;
    EXPECT_EQ(hit->component.id, *test.id);
    EXPECT_EQ(hit->container ? std::optional<std::string>(hit->container->id) : std::nullopt, test.container);
  }
  const auto in_tab = sap_hit_test(windows, Point{20, 15});
  // The context is made of the container's role, its text and its id, here "tab" for a
  // GuiTabStrip.
  EXPECT_EQ(in_tab->container, (SapContainerContext{"tab", "Details", "wnd[0]/usr/tabs"}));
  EXPECT_EQ(in_tab->window_title, "Main");
  // The hit describes one component, so it comes without the subtree below it.
  EXPECT_TRUE(in_tab->component.children.empty());
}

TEST(SapPoint, DescribesTheComponentAndCountsTheProposedQueries) {
  auto scenario = testing::sap_scenario();
  platform::FakeSapScripting scripting;
  // Without a running SAP GUI the same point has no component. The entry is set only afterwards.
  EXPECT_FALSE(sap_component_at(scripting, Point{310, 60}));
  scripting.entry = scenario.entry;
  // The save button covers x from 300 up to 360 and y from 50 up to 74, so the point is inside it.
  // The user area and the main window cover the point too but are larger.
  const auto answer = sap_component_at(scripting, Point{310, 60});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->hit.component.name, "btnSAVE");
  // The user area has no text: its scripting name labels it.
  const std::string area_id = std::string(testing::kSapWindowId) + "/usr";
  EXPECT_EQ(answer->hit.container, (SapContainerContext{"group", "usr", area_id}));
  EXPECT_EQ(answer->description.role, "button");
  EXPECT_EQ(answer->description.name, "Save");
  // The container found by the hit test is carried over unchanged into the description.
  EXPECT_EQ(answer->description.within, (uia::Container{"group", "usr", area_id}));
  EXPECT_EQ(answer->description.bounds, (Rect{300, 50, 60, 24}));
  // { role: "button", name: "Save", automationId: "…/btnSAVE" } finds the one button, also within.
  EXPECT_EQ(answer->count, 1U);
  // The button is the only match in the whole session, so limiting the query to its container must
  // not lose it.
  EXPECT_EQ(answer->count_within, 1U);
}

}  // namespace
}  // namespace tav::desktop::sap
