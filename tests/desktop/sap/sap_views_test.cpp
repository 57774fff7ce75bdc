// What the worker reports about a SAP GUI component, and the choices made before acting on one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/sap/sap_views.h"

namespace tav::desktop::sap {
namespace {

SapComponent sap_view_part(std::string type, std::string name, std::string text, bool changeable = true) {
  SapComponent component;
  component.id = "/app/con[0]/ses[0]/wnd[0]/usr/" + name;
  component.type = std::move(type);
  component.name = std::move(name);
  component.text = std::move(text);
  component.bounds = Rect{5, 6, 70, 20};
  component.changeable = changeable;
  return component;
}

TEST(SapViews, ElementAndNodeFollowTheNameAndValueRules) {
  const struct {
    std::string name;
    SapComponent component;
    std::string element_name;
    std::optional<std::string> value;
    std::optional<std::string> node_name;
  } cases[] = {
      {"password field", sap_view_part("GuiPasswordField", "", "typed secret"), "", std::nullopt,
       std::nullopt},
      {"named password field", sap_view_part("GuiPasswordField", " PASS ", "typed secret"), "PASS",
       std::nullopt, "PASS"},
      {"edit without name", sap_view_part("GuiTextField", "", " Berlin "), "Berlin", "Berlin", "Berlin"},
      {"edit with name", sap_view_part("GuiCTextField", "CITY", "Berlin"), "CITY", "Berlin", "CITY"},
      {"empty edit", sap_view_part("GuiTextField", "CITY", "  "), "CITY", std::nullopt, "CITY"},
      {"button without text", sap_view_part("GuiButton", "btnSAVE", ""), "btnSAVE", std::nullopt, "btnSAVE"},
      {"button with text", sap_view_part("GuiButton", "btnSAVE", " Save "), "Save", std::nullopt, "Save"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const protocol::Element element = sap_element_record(0x80000001, test.component, "Main");
    EXPECT_EQ(element.name, test.element_name);
    EXPECT_EQ(element.value, test.value);
    const protocol::Node node = sap_snapshot_node(test.component);
    EXPECT_EQ(node.name, test.node_name);
    EXPECT_EQ(node.value, test.value);
  }
}

TEST(SapViews, ElementCarriesHandleIdTypeBoundsAndWindow) {
  const protocol::Element element =
      sap_element_record(0x80000002, sap_view_part("GuiButton", "btnGO", "Go"), "Order");
  EXPECT_EQ(element, (protocol::Element{0x80000002, "button", "Go", "/app/con[0]/ses[0]/wnd[0]/usr/btnGO",
                                        "GuiButton", std::nullopt, true, true, Rect{5, 6, 70, 20}, "Order"}));
}

TEST(SapViews, InspectedElementShowsTypeSubTypeValueAndSource) {
  SapComponent grid = sap_view_part("GuiShell", "shell", "", false);
  grid.sub_type = "GridView";
  const uia::Container tab{"tab", "Details", "wnd[0]/usr/tabs"};
  const uia::ElementDescription seen = sap_inspected_element(grid, "Orders", tab);
  EXPECT_EQ(seen, (uia::ElementDescription{.role = "datagrid",
                                           .name = "shell",
                                           .automation_id = "/app/con[0]/ses[0]/wnd[0]/usr/shell",
                                           .class_name = "GuiShell (GridView)",
                                           .window = "Orders",
                                           .patterns = {"SapScripting", "Grid"},
                                           .within = tab,
                                           .value = std::nullopt,
                                           .source = "SAP GUI Scripting",
                                           .enabled = false,
                                           .bounds = Rect{5, 6, 70, 20}}));

  const struct {
    std::string name;
    SapComponent component;
    std::optional<std::string> value;
  } values[] = {
      {"edit", sap_view_part("GuiTextField", "CITY", "  Berlin "), "Berlin"},
      {"long edit", sap_view_part("GuiTextField", "NOTE", std::string(130, 'x')),
       std::string(120, 'x') + "…"},
      {"blank edit", sap_view_part("GuiTextField", "CITY", " "), std::nullopt},
      {"password", sap_view_part("GuiPasswordField", "PASS", "secret"), std::nullopt},
      {"button", sap_view_part("GuiButton", "btnGO", "Go"), std::nullopt},
  };
  for (const auto& test : values) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(sap_inspected_element(test.component, "Main", std::nullopt).value, test.value);
  }
}

TEST(SapViews, EnabledAndDisabledFacts) {
  const struct {
    std::string name;
    SapComponent component;
    bool enabled;
    std::optional<bool> disabled;
    std::string readiness_enabled;
  } cases[] = {
      {"menu not changeable", sap_view_part("GuiMenu", "mnu", "File", false), false, std::nullopt,
       "disabled"},
      {"label not changeable", sap_view_part("GuiLabel", "lbl", "Hello", false), true, std::nullopt, "ready"},
      {"button not changeable", sap_view_part("GuiButton", "btn", "Go", false), false, true, "disabled"},
      {"button changeable", sap_view_part("GuiButton", "btn", "Go"), true, std::nullopt, "ready"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(sap_element_record(1, test.component, "").enabled, test.enabled);
    EXPECT_EQ(sap_snapshot_node(test.component).disabled, test.disabled);
    EXPECT_EQ(protocol::readiness_name(sap_readiness_of(test.component, true, false)),
              test.readiness_enabled);
  }
}

TEST(SapViews, ReadinessRulesInOrder) {
  SapComponent flat = sap_view_part("GuiTextField", "f", "x", false);
  flat.bounds.width = 0;
  EXPECT_EQ(protocol::readiness_name(sap_readiness_of(flat, true, true)), "offscreen");
  EXPECT_FALSE(sap_element_record(1, flat, "").visible);
  const SapComponent locked = sap_view_part("GuiTextField", "f", "x", false);
  EXPECT_EQ(protocol::readiness_name(sap_readiness_of(locked, true, true)), "read_only");
  EXPECT_EQ(protocol::readiness_name(sap_readiness_of(locked, true, false)), "disabled");
  EXPECT_EQ(protocol::readiness_name(sap_readiness_of(locked, false, false)), "ready");
}

TEST(SapViews, SnapshotKeepsTheTreeAndTrimsTheId) {
  SapComponent window = sap_view_part("GuiMainWindow", "wnd", "Main");
  window.id = " wnd[0] ";
  window.children = {sap_view_part("GuiLabel", "lbl", "Hello")};
  window.children.front().id = "";
  const protocol::Node node = sap_snapshot_node(window);
  EXPECT_EQ(node.role, "window");
  EXPECT_EQ(node.automation_id, "wnd[0]");
  ASSERT_EQ(node.children.size(), 1U);
  EXPECT_EQ(node.children.front().role, "text");
  EXPECT_EQ(node.children.front().automation_id, std::nullopt);
}

TEST(SapViews, PatternsByType) {
  SapComponent grid_shell = sap_view_part("GuiShell", "shell", "");
  grid_shell.sub_type = "GridView";
  EXPECT_EQ(sap_patterns(grid_shell), (std::vector<std::string>{"SapScripting", "Grid"}));
  EXPECT_EQ(sap_patterns(sap_view_part("GuiCheckBox", "c", "")),
            (std::vector<std::string>{"SapScripting", "Selected", "SetFocus"}));
  EXPECT_EQ(sap_patterns(sap_view_part("GuiPasswordField", "p", "")),
            (std::vector<std::string>{"SapScripting", "SetFocus", "Text"}));
  EXPECT_EQ(sap_patterns(sap_view_part("GuiLabel", "l", "")), (std::vector<std::string>{"SapScripting"}));
}

TEST(SapViews, JoinedTextsDropOnlyTheDirectRepetitionAndPasswords) {
  SapComponent root = sap_view_part("GuiUserArea", "usr", "");
  SapComponent b = sap_view_part("GuiLabel", "b", "B");
  b.children = {sap_view_part("GuiLabel", "a3", "A")};
  SapComponent password = sap_view_part("GuiPasswordField", "p", "secret");
  password.children = {sap_view_part("GuiLabel", "under", "hidden too")};
  root.children = {sap_view_part("GuiLabel", "a1", " A "), sap_view_part("GuiLabel", "a2", "A"), password, b};
  EXPECT_EQ(sap_join_texts(root), "A\nB\nA");
  EXPECT_EQ(sap_join_texts(password), "");
}

TEST(SapViews, ClickKinds) {
  const struct {
    std::string type;
    std::string sub_type;
    std::uint32_t count;
    protocol::MouseButton button;
    SapClickKind kind;
  } cases[] = {
      {"GuiButton", "", 1, protocol::MouseButton::Left, SapClickKind::Press},
      {"GuiButton", "", 1, protocol::MouseButton::Right, SapClickKind::Other},
      {"GuiCheckBox", "", 2, protocol::MouseButton::Left, SapClickKind::DoubleClick},
      {"GuiCheckBox", "", 1, protocol::MouseButton::Left, SapClickKind::Toggle},
      {"GuiTab", "", 1, protocol::MouseButton::Left, SapClickKind::Select},
      {"GuiRadioButton", "", 1, protocol::MouseButton::Left, SapClickKind::Select},
      {"GuiShell", "TextEdit", 1, protocol::MouseButton::Left, SapClickKind::Focus},
      {"GuiOkCodeField", "", 1, protocol::MouseButton::Left, SapClickKind::Focus},
      {"GuiShell", "GridView", 1, protocol::MouseButton::Left, SapClickKind::Other},
      {"guibutton", "", 1, protocol::MouseButton::Left, SapClickKind::Other},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.type + " " + std::to_string(test.count));
    EXPECT_EQ(sap_click_kind(test.type, test.sub_type, test.count, test.button), test.kind);
  }
  EXPECT_EQ(sap_toggle_kind("guicheckbox"), SapToggleKind::CheckBox);
  EXPECT_EQ(sap_toggle_kind("GUIRADIOBUTTON"), SapToggleKind::RadioButton);
  EXPECT_EQ(sap_toggle_kind("GuiButton"), SapToggleKind::Neither);
}

TEST(SapViews, ComboBoxEntryPassesInOrder) {
  const std::vector<SapComboEntry> entries{{"DE", "Germany"}, {"Germany", "Deutschland"}, {"fr", "France"}};
  const struct {
    std::string option;
    std::optional<std::string> key;
  } cases[] = {
      {"Germany", "DE"},  // a value wins over a key, whatever the order
      {" Deutschland ", "Germany"},
      {"fr", "fr"},
      {"GERMANY", "DE"},  // value in another case, no key equal exactly
      {"FR", "fr"},       // key in another case
      {"France  ", "fr"},
      {"   ", std::nullopt},
      {"Spain", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.option);
    const auto found = match_combobox_entry(entries, test.option);
    EXPECT_EQ(found ? std::optional<std::string>(found->key) : std::nullopt, test.key);
  }
  std::vector<SapComboEntry> many;
  for (int i = 0; i < 30; ++i)
    many.push_back({"K" + std::to_string(i), i == 0 ? "" : "V" + std::to_string(i)});
  const auto names = combobox_option_names(many);
  ASSERT_EQ(names.size(), kSapOptionNamesShown);
  EXPECT_EQ(names[0], "K0");
  EXPECT_EQ(names[1], "V1");
}

}  // namespace
}  // namespace tav::desktop::sap
