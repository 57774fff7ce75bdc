// The SAP layer end to end through real COM under wine: the scripted session is served by a
// stand-in registered in the running object table, and find, fill, click, check, select, text,
// snapshot and table reading go through the running-object-table scan and late-bound calls.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/sap/sap_actions.h"
#include "desktop/sap/sap_handles.h"
#include "desktop/sap/sap_table.h"
#include "desktop/sap/sap_tree.h"
#include "platform/sap_scripting.h"
#include "sap_scenario.h"
#include "testing/eventually.h"
#include "testing/win32/sap_standin.h"

namespace tav::desktop::sap {
namespace {

using tav::testing::win32::SapStandIn;
using tav::testing::win32::SapStandInProcess;
using tav::testing::win32::SapStandInRegistration;
using testing::sap_child_id;

// Stands in for real mouse and keyboard input. It counts each request and answers success, so a
// test can show at its end that the scripting calls alone did the work: calls is still 0.
class NoSapInput final : public SapInput {
 public:
  int calls = 0;
  Result<void, protocol::Failure> focus_app_window() override { return note(); }
  Result<void, protocol::Failure> click_at(Point, std::uint32_t, protocol::MouseButton) override {
    return note();
  }
  Result<void, protocol::Failure> press_keys(std::string_view) override { return note(); }
  Result<void, protocol::Failure> type_text(std::string_view) override { return note(); }

 private:
  // Answers success rather than failure, so a fallback to input would not stop the action; it
  // shows up as a count above 0 instead.
  Result<void, protocol::Failure> note() {
    ++calls;
    return tav::ok();
  }
};

class SapThroughCom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Taken before the registration exists, so that whatever the registration creates must also be
    // gone again in TearDown.
    live_before_ = SapStandIn::live_count().load();
    registration_ = std::make_unique<SapStandInRegistration>(scenario_.entry);
    ASSERT_TRUE(registration_->registered());
  }
  void TearDown() override {
    // Has to come before the count, because objects the registration still holds would look like
    // leaked references.
    registration_.reset();
    EXPECT_EQ(SapStandIn::live_count().load(), live_before_) << "a scripting reference was not released";
    ::CoUninitialize();
  }

  testing::SapScenario scenario_ = testing::sap_scenario();
  std::shared_ptr<platform::SapScripting> scripting_ = platform::system_sap_scripting();
  SapHandleTable table_;
  NoSapInput input_;
  std::unique_ptr<SapStandInRegistration> registration_;
  long live_before_ = 0;
};

TEST_F(SapThroughCom, FindsFillsClicksChecksSelectsAndReads) {
  const auto user =
      find_sap_element(*scripting_, table_, protocol::Query{.role = "edit", .automation_id = "txtUSER"});
  ASSERT_TRUE(user);
  // Each test has its own handle table, so the first element found gets the first handle.
  EXPECT_EQ(user->id, 0x80000001U);
  EXPECT_EQ(user->window, "Create Sales Order");
  EXPECT_EQ(user->bounds, (Rect{80, 50, 120, 20}));
  EXPECT_EQ(sap_set_text(*scripting_, table_, user->id, "alice", input_).value(), "sap_text");
  // Looks at the served object itself, so a reported success without a write would fail here.
  EXPECT_EQ(std::get<std::string>(scenario_.user_field->properties["Text"]), "alice");

  // This id is the full path, whereas the user field above was found by the last segment of its
  // id.
  const auto save =
      find_sap_element(*scripting_, table_, protocol::Query{.automation_id = sap_child_id("btnSAVE")});
  ASSERT_TRUE(save);
  EXPECT_EQ(sap_click(*scripting_, table_, save->id, 1, protocol::MouseButton::Left, input_).value(),
            "sap_press");
  // Comparing the whole log proves that Press was invoked once and that no other call was logged
  // on the button.
  EXPECT_EQ(scenario_.save->log, std::vector<std::string>{"invoke Press"});

  // The query is not exact, so "Remember" finds the box whose text is "Remember me".
  const auto remember =
      find_sap_element(*scripting_, table_, protocol::Query{.role = "checkbox", .name = "Remember"});
  ASSERT_TRUE(remember);
  EXPECT_EQ(sap_check(*scripting_, table_, remember->id, true, true).value(),
            (protocol::Acted{"sap_selected", std::nullopt, "true", {}}));

  const auto country = find_sap_element(*scripting_, table_, protocol::Query{.role = "combobox"});
  ASSERT_TRUE(country);
  // The option is asked for in lower case, and the answer carries the item's own text, "France",
  // whose key in the scenario is FR.
  EXPECT_EQ(sap_select_option(*scripting_, table_, country->id, {"france"}).value(),
            (protocol::Acted{"sap_key", std::nullopt, std::nullopt, {"France"}}));

  EXPECT_EQ(sap_element_text(*scripting_, table_, save->id).value(), std::optional<std::string>("Save"));
  // Four handles have been issued so far, counted up from 0x80000001, so this one is unknown.
  EXPECT_EQ(sap_element_text(*scripting_, table_, 0x80000099U).error().message,
            "unknown SAP element; find it again");
  EXPECT_EQ(protocol::readiness_name(
                sap_readiness(*scripting_, table_, save->id, protocol::Need{.enabled = true}).value()),
            "ready");

  const auto table = read_sap_table(*scripting_, protocol::Query{.role = "grid"});
  ASSERT_TRUE(table);
  // The scenario's titles are "Order", "  Customer " and an empty one: spaces are trimmed, and the
  // empty title is replaced by the column's name, NETWR.
  EXPECT_EQ(table->headers, (std::vector<std::string>{"Order", "Customer", "NETWR"}));
  // The grid holds three rows. The middle one has only blank cells and is left out, and the double
  // space in "ACME  Corp" is collapsed.
  EXPECT_EQ(table->rows, (std::vector<std::vector<std::string>>{{"4711", "ACME Corp", "10.00"},
                                                                {"4712", "Globex", "20.50"}}));

  const auto snapshot = sap_snapshot_root(*scripting_, "SAP Logon");
  ASSERT_TRUE(snapshot);
  // The single top node is the user area. Its nine children are the label, two fields, button,
  // check box, two radio buttons, combo box and grid.
  EXPECT_EQ(snapshot->children.front().children.size(), 9U);
  EXPECT_EQ(sap_window_text(*scripting_).value_or("").find("hunter2"), std::string::npos);
  EXPECT_EQ(input_.calls, 0);
}

TEST_F(SapThroughCom, GoneSessionAndGoneElementAreTheLayersTexts) {
  const auto user = find_sap_element(*scripting_, table_, protocol::Query{.automation_id = "txtUSER"});
  ASSERT_TRUE(user);
  auto& children = scenario_.user_area->children;
  // The handle stays in the table while its component leaves the served tree. The field must still
  // be in the list, since erasing the end iterator is undefined.
  children.erase(std::find(children.begin(), children.end(), scenario_.user_field));
  EXPECT_EQ(sap_set_text(*scripting_, table_, user->id, "x", input_).error(),
            (protocol::Failure{protocol::FailureKind::Fail, "the SAP element is no longer there"}));
  // From here both the session and the field are gone, and the message about the session has to
  // win.
  registration_.reset();
  EXPECT_EQ(
      sap_set_text(*scripting_, table_, user->id, "x", input_).error(),
      (protocol::Failure{protocol::FailureKind::Fail, "SAP GUI Scripting session is no longer available"}));
  // A find without a session answers with no element, unlike an action on a handle, which reports
  // a failure.
  EXPECT_FALSE(find_sap_element(*scripting_, table_, protocol::Query{.role = "button"}));
}

TEST(SapAcrossProcesses, TheLayerDrivesASapGuiInAnotherProcess) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    SapStandInProcess standin(SapStandInProcess::beside_this_program(), L"");
    ASSERT_TRUE(standin.started());
    const auto scripting = platform::system_sap_scripting();
    ASSERT_TRUE(tav::testing::eventually([&] { return !standin.running() || scripting->running_sap_gui(); }));
    ASSERT_TRUE(standin.running());

    SapHandleTable table;
    NoSapInput input;
    const auto user = find_sap_element(*scripting, table, protocol::Query{.automation_id = "txtUSER"});
    ASSERT_TRUE(user);
    EXPECT_EQ(user->window, "Create Sales Order");
    EXPECT_EQ(sap_set_text(*scripting, table, user->id, "alice", input).value(), "sap_text");
    // The other process's objects cannot be inspected from here, so the written text is read back
    // through the same handle.
    EXPECT_EQ(sap_element_text(*scripting, table, user->id).value(), std::optional<std::string>("alice"));
    const auto save = find_sap_element(*scripting, table, protocol::Query{.role = "button", .name = "Save"});
    ASSERT_TRUE(save);
    EXPECT_EQ(sap_click(*scripting, table, save->id, 1, protocol::MouseButton::Left, input).value(),
              "sap_press");
    const auto remember = find_sap_element(*scripting, table, protocol::Query{.role = "checkbox"});
    ASSERT_TRUE(remember);
    EXPECT_EQ(sap_check(*scripting, table, remember->id, true, true).value().checked, "true");
    // An empty query sets no condition, so the grid is found without naming its role.
    const auto read = read_sap_table(*scripting, protocol::Query{});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rows.size(), 2U);
    EXPECT_EQ(input.calls, 0);

    EXPECT_EQ(standin.finish(), std::optional<DWORD>(0));
    // The same scripting object found an entry before. Once the process has finished it must look
    // again and find none, not hand out a remembered one.
    EXPECT_FALSE(scripting->running_sap_gui());
  }
  ::CoUninitialize();
}

}  // namespace
}  // namespace tav::desktop::sap
