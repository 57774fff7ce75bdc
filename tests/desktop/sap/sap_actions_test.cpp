// Actions on SAP elements with their fallbacks to real input, and table reading, on a scripted
// SAP GUI.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/sap/sap_actions.h"
#include "desktop/sap/sap_table.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "sap_scenario.h"

namespace tav::desktop::sap {
namespace {

using platform::FakeSapObjectPtr;
using platform::FakeSapScripting;
using testing::sap_child_id;
using testing::sap_scenario;

class RecordingSapInput final : public SapInput {
 public:
  std::vector<std::string> calls;

  Result<void, protocol::Failure> focus_app_window() override {
    calls.emplace_back("focus");
    return tav::ok();
  }
  Result<void, protocol::Failure> click_at(Point point, std::uint32_t count,
                                           protocol::MouseButton button) override {
    calls.push_back("click " + std::to_string(point.x) + "," + std::to_string(point.y) + " x" +
                    std::to_string(count) + " b" + std::to_string(static_cast<int>(button)));
    return tav::ok();
  }
  Result<void, protocol::Failure> press_keys(std::string_view chord) override {
    calls.push_back("press " + std::string(chord));
    return tav::ok();
  }
  Result<void, protocol::Failure> type_text(std::string_view text) override {
    calls.push_back("type " + std::string(text));
    return tav::ok();
  }
};

class SapActions : public ::testing::Test {
 protected:
  SapActions() { scripting_.entry = scenario_.entry; }

  std::uint32_t handle_of(const std::string& name) {
    const auto found = find_sap_element(scripting_, table_, protocol::Query{.automation_id = name});
    EXPECT_TRUE(found) << name;
    return found ? found->id : 0;
  }

  testing::SapScenario scenario_ = sap_scenario();
  FakeSapScripting scripting_;
  SapHandleTable table_;
  RecordingSapInput input_;
};

TEST_F(SapActions, ClicksThroughScriptingOrAtTheCentre) {
  const struct {
    std::string name;
    std::string target;
    std::uint32_t count;
    protocol::MouseButton button;
    std::function<void(testing::SapScenario&)> change;
    std::string method;
    std::vector<std::string> input;
  } cases[] = {
      {"press", "btnSAVE", 1, protocol::MouseButton::Left, {}, "sap_press", {}},
      {"right click",
       "btnSAVE",
       1,
       protocol::MouseButton::Right,
       {},
       "physical",
       {"focus", "click 330,62 x1 b1"}},
      {"press refused",
       "btnSAVE",
       1,
       protocol::MouseButton::Left,
       [](auto& s) { platform::fake_sap_method(s.save, "Press", false); },
       "physical",
       {"focus", "click 330,62 x1 b0"}},
      {"double click",
       "txtUSER",
       2,
       protocol::MouseButton::Left,
       [](auto& s) { platform::fake_sap_method(s.user_field, "DoubleClick"); },
       "sap_double_click",
       {}},
      {"double click without the method",
       "txtUSER",
       2,
       protocol::MouseButton::Left,
       {},
       "physical",
       {"focus", "click 140,60 x2 b0"}},
      {"focus a field", "txtUSER", 1, protocol::MouseButton::Left, {}, "sap_focus", {}},
      {"toggle", "chkREMEMBER", 1, protocol::MouseButton::Left, {}, "sap_toggle", {}},
      {"toggle unreadable",
       "chkREMEMBER",
       1,
       protocol::MouseButton::Left,
       [](auto& s) { s.remember->properties.erase("Selected"); },
       "physical",
       {"focus", "click 70,120 x1 b0"}},
      {"select a radio button", "radSTANDARD", 1, protocol::MouseButton::Left, {}, "sap_select", {}},
      {"other falls to the mouse",
       "lblUSER",
       1,
       protocol::MouseButton::Left,
       {},
       "physical",
       {"focus", "click 40,60 x1 b0"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    scenario_ = sap_scenario();
    scripting_.entry = scenario_.entry;
    input_.calls.clear();
    if (test.change) test.change(scenario_);
    const auto method =
        sap_click(scripting_, table_, handle_of(test.target), test.count, test.button, input_);
    ASSERT_TRUE(method.has_value()) << method.error().message;
    EXPECT_EQ(method.value(), test.method);
    EXPECT_EQ(input_.calls, test.input);
  }
  EXPECT_EQ(scenario_.remember->log, std::vector<std::string>{});
}

TEST_F(SapActions, PhysicalClickNeedsAnArea) {
  scenario_.save->properties["Width"] = 0;
  const auto method =
      sap_click(scripting_, table_, handle_of("btnSAVE"), 1, protocol::MouseButton::Right, input_);
  ASSERT_TRUE(method.has_error());
  EXPECT_EQ(method.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "the SAP element has no area on screen"}));
  EXPECT_TRUE(input_.calls.empty());
}

TEST_F(SapActions, FillsThroughTextOrTheKeyboard) {
  auto method = sap_set_text(scripting_, table_, handle_of("txtUSER"), "alice", input_);
  ASSERT_TRUE(method.has_value());
  EXPECT_EQ(method.value(), "sap_text");
  EXPECT_EQ(scenario_.user_field->log, (std::vector<std::string>{"invoke SetFocus", "put Text=alice"}));
  EXPECT_TRUE(input_.calls.empty());

  scenario_.user_field->writable.clear();
  method = sap_set_text(scripting_, table_, handle_of("txtUSER"), "bob", input_);
  ASSERT_TRUE(method.has_value());
  EXPECT_EQ(method.value(), "keyboard");
  EXPECT_EQ(input_.calls, (std::vector<std::string>{"focus", "press Control+a", "type bob"}));

  // Clearing without "SetFocus": a click gives the field the focus, Delete empties it.
  scenario_.user_field->methods.clear();
  input_.calls.clear();
  method = sap_set_text(scripting_, table_, handle_of("txtUSER"), "", input_);
  ASSERT_TRUE(method.has_value());
  EXPECT_EQ(input_.calls,
            (std::vector<std::string>{"focus", "click 140,60 x1 b0", "press Control+a", "press Delete"}));

  scenario_.user_field->properties["Changeable"] = false;
  input_.calls.clear();
  method = sap_set_text(scripting_, table_, handle_of("txtUSER"), "x", input_);
  ASSERT_TRUE(method.has_error());
  EXPECT_EQ(method.error(),
            (protocol::Failure{protocol::FailureKind::Error, "the SAP element is not editable"}));
  EXPECT_TRUE(input_.calls.empty());

  scenario_.user_field->properties.erase("Changeable");
  scenario_.user_field->writable.insert("Text");
  EXPECT_EQ(sap_set_text(scripting_, table_, handle_of("txtUSER"), "x", input_).value(), "sap_text");
}

TEST_F(SapActions, ChecksBoxesAndRadioButtons) {
  const struct {
    std::string name;
    std::string target;
    bool checked;
    bool click;
    protocol::Acted acted;
  } cases[] = {
      {"check a box", "chkREMEMBER", true, true, protocol::Acted{"sap_selected", std::nullopt, "true", {}}},
      {"box already so", "chkREMEMBER", true, true, protocol::Acted{"none", std::nullopt, "true", {}}},
      {"look only", "chkREMEMBER", false, false, protocol::Acted{"none", std::nullopt, "true", {}}},
      {"clear a selected radio", "radEXPRESS", false, true,
       protocol::Acted{"none", protocol::refusal::Radio{}, "true", {}}},
      {"select a radio", "radSTANDARD", true, true, protocol::Acted{"sap_select", std::nullopt, "true", {}}},
      {"not a toggle", "txtUSER", true, true,
       protocol::Acted{"none", protocol::refusal::Kind{"edit", "GuiTextField"}, std::nullopt, {}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto acted = sap_check(scripting_, table_, handle_of(test.target), test.checked, test.click);
    ASSERT_TRUE(acted.has_value()) << acted.error().message;
    EXPECT_EQ(acted.value(), test.acted);
  }
  scenario_.remember->writable.clear();
  const auto refused = sap_check(scripting_, table_, handle_of("chkREMEMBER"), false, true);
  ASSERT_TRUE(refused.has_error());
  EXPECT_EQ(refused.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "could not set SAP checkbox Selected state"}));
}

TEST_F(SapActions, SelectsOneComboBoxEntry) {
  auto acted = sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {"fr"});
  ASSERT_TRUE(acted.has_value());
  EXPECT_EQ(acted.value(), (protocol::Acted{"sap_key", std::nullopt, std::nullopt, {"France"}}));
  EXPECT_EQ(scenario_.country->log, std::vector<std::string>{"put Key=FR"});

  acted = sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {"US"});
  EXPECT_EQ(acted.value().selected, std::vector<std::string>{"US"});

  acted = sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {"a", "b"});
  EXPECT_EQ(acted.value(), (protocol::Acted{"none", protocol::refusal::Single{true}, std::nullopt, {}}));
  acted = sap_select_option(scripting_, table_, handle_of("btnSAVE"), {"a"});
  EXPECT_EQ(acted.value(),
            (protocol::Acted{"none", protocol::refusal::Kind{"button", "GuiButton"}, std::nullopt, {}}));
  acted = sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {" Spain "});
  EXPECT_EQ(
      acted.value(),
      (protocol::Acted{
          "none", protocol::refusal::Missing{" Spain ", {"Germany", "France", "US"}}, std::nullopt, {}}));

  // 600 entries: the first 500 are considered, 20 names listed.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 600; ++i) many.emplace_back("K" + std::to_string(i), "V" + std::to_string(i));
  scenario_.country->properties["Entries"] =
      platform::fake_sap_combo_box("x", "x", many)->properties["Entries"];
  EXPECT_EQ(sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {"V499"}).value().method,
            "sap_key");
  acted = sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {"V500"});
  ASSERT_TRUE(acted.has_value());
  const auto* missing = std::get_if<protocol::refusal::Missing>(&*acted.value().refused);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->options.size(), 20U);

  scenario_.country->writable.clear();
  const auto failed = sap_select_option(scripting_, table_, handle_of("cmbCOUNTRY"), {"V1"});
  ASSERT_TRUE(failed.has_error());
  EXPECT_EQ(failed.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "could not set SAP combobox Key to K1"}));
}

TEST_F(SapActions, ReadinessAndRectangle) {
  scenario_.save->properties["Changeable"] = false;
  EXPECT_EQ(
      protocol::readiness_name(
          sap_readiness(scripting_, table_, handle_of("btnSAVE"), protocol::Need{.enabled = true}).value()),
      "disabled");
  EXPECT_EQ(protocol::readiness_name(sap_readiness(scripting_, table_, handle_of("btnSAVE"),
                                                   protocol::Need{.pointer = protocol::PointerNeed::Always})
                                         .value()),
            "ready");
  EXPECT_EQ(sap_element_rect(scripting_, table_, handle_of("btnSAVE")).value(), (Rect{300, 50, 60, 24}));
  EXPECT_EQ(sap_readiness(scripting_, table_, 0x80000999U, protocol::Need{}).error().message,
            "unknown SAP element; find it again");
}

TEST_F(SapActions, ReadsTheFirstMatchingGridOfTheActiveWindow) {
  auto table = read_sap_table(scripting_, protocol::Query{});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers, (std::vector<std::string>{"Order", "Customer", "NETWR"}));
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"4711", "ACME Corp", "10.00"},
                                                                {"4712", "Globex", "20.50"}}));

  // A second grid named by its id is read instead of the first.
  platform::fake_sap_add(
      scenario_.user_area,
      platform::fake_sap_grid(sap_child_id("cntlOTHER/shellcont/shell"), "shell", {"A"}, {"Alpha"}, {{"1"}}));
  table =
      read_sap_table(scripting_, protocol::Query{.automation_id = sap_child_id("cntlOTHER/shellcont/shell")});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers, std::vector<std::string>{"Alpha"});

  // Only the active window is searched.
  platform::fake_sap_add(scenario_.modal, platform::fake_sap_grid("/app/con[0]/ses[0]/wnd[1]/usr/shell",
                                                                  "modalgrid", {"A"}, {"Alpha"}, {{"1"}}));
  EXPECT_FALSE(read_sap_table(scripting_, protocol::Query{.automation_id = "modalgrid"}));
  scenario_.session->properties["ActiveWindow"] = scenario_.modal;
  table = read_sap_table(scripting_, protocol::Query{});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers, std::vector<std::string>{"Alpha"});
}

TEST_F(SapActions, TableLimitsAndMissingParts) {
  std::vector<std::string> columns;
  for (int c = 0; c < 60; ++c) columns.push_back("C" + std::to_string(c));
  std::vector<std::vector<std::string>> rows(800, std::vector<std::string>(60, "v"));
  auto big = platform::fake_sap_grid("big", "big", columns, {}, rows);
  scenario_.user_area->children = {big};
  auto table = read_sap_table(scripting_, protocol::Query{});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers.size(), 50U);
  EXPECT_EQ(table->headers.front(), "C0");  // no displayed titles: the column ids
  EXPECT_EQ(table->rows.size(), 500U);

  big->properties["RowCount"] = 0;
  table = read_sap_table(scripting_, protocol::Query{});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers.size(), 50U);
  EXPECT_TRUE(table->rows.empty());

  big->properties.erase("ColumnOrder");
  EXPECT_FALSE(read_sap_table(scripting_, protocol::Query{}));
  big->properties["ColumnOrder"] =
      platform::FakeSapObject::fake_list(std::vector<platform::FakeSapValue>{std::string()});
  EXPECT_FALSE(read_sap_table(scripting_, protocol::Query{}));
  big->properties.erase("RowCount");
  EXPECT_FALSE(read_sap_table(scripting_, protocol::Query{}));
}

}  // namespace
}  // namespace tav::desktop::sap
