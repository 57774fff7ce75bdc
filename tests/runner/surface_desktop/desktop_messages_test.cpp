/*
 * Checks the texts a desktop run reports when the worker refuses an action or an element is not
 * ready, and the JSON that describes a matched element. These are plain calls with no worker
 * behind them: typed protocol values go in, and the text, error kind or JSON that comes out is
 * compared with a literal. The tests share `save_button()` as their selector, and the messages are
 * expected to quote it in script notation.
 */
#include "runner/surface/desktop_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "desktop_fake_run.h"
#include "testing/json_members.h"

namespace tav::runner::surface {
namespace {

using desktop_side_testing::save_button;
using tav::testing::member_at;
namespace refusal = desktop::protocol::refusal;
namespace readiness = desktop::protocol::readiness;

// Must match how `save_button()` is printed; a change to either one breaks the expected texts
// built from it.
constexpr std::string_view kTarget = R"({ role: "button", name: "Save" })";

TEST(DesktopMessagesTest, EachRefusalHasItsTextAndKind) {
  struct Case {
    // The op decides the wording when the control is of the wrong kind: `check` lists the checkbox
    // kinds, other names get the combobox text.
    std::string_view op;
    desktop::protocol::Refusal refusal;
    // Error is for a call that does not suit the control, Fail for an option that is absent,
    // disabled or covered.
    api::StepError::Kind kind;
    std::string text;
  };
  const std::string target{kTarget};
  // `Single{true}` takes the combobox wording and `Single{false}` the list wording. Option names
  // are quoted with inner quotes escaped, so `Say "hi"` prints as `"Say \"hi\""`.
  const std::vector<Case> cases = {
      {"check", refusal::Kind{"edit", "Edit"}, api::StepError::Kind::Error,
       target + " matched a edit (Edit), not a checkbox, radio button or switch"},
      {"select", refusal::Kind{"edit", "Edit"}, api::StepError::Kind::Error,
       target + " matched a edit (Edit), not a combobox or list; click a custom control's parts instead"},
      // Only the exact op name takes the checkbox wording.
      {"Check", refusal::Kind{"edit", "Edit"}, api::StepError::Kind::Error,
       target + " matched a edit (Edit), not a combobox or list; click a custom control's parts instead"},
      {"check", refusal::Radio{}, api::StepError::Kind::Error,
       target + " is a radio button: it is unchecked by checking another one"},
      {"select", refusal::Single{true}, api::StepError::Kind::Error,
       target + " is a combobox: select one option"},
      {"select", refusal::Single{false}, api::StepError::Kind::Error,
       target + " is not a multiple selection list: select one option"},
      {"select", refusal::Missing{"Tea", {"Coffee", "Say \"hi\""}}, api::StepError::Kind::Fail,
       target + R"( has no option "Tea" (options: "Coffee", "Say \"hi\""))"},
      {"select", refusal::Missing{"Tea", {}}, api::StepError::Kind::Fail,
       target + R"( has no option "Tea" (options: none))"},
      {"select", refusal::OptionDisabled{"Tea"}, api::StepError::Kind::Fail,
       R"(option "Tea" of )" + target + " is disabled"},
      {"select", refusal::Covered{"Tea", "a dialog"}, api::StepError::Kind::Fail,
       R"(option "Tea" of )" + target + " is covered by a dialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const api::StepError error = refusal_message(save_button(), c.op, c.refusal);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.text);
  }
}

TEST(DesktopMessagesTest, OptionListsQuoteEachOption) {
  // The bare word has no quotes, which keeps an empty list apart from an option that is itself
  // named none.
  EXPECT_EQ(option_list_text({}), "none");
  const std::vector<std::string> options = {"a", "b\\c", "tab\there"};
  // The expected text is a raw string: the single backslash comes out doubled, and the tab
  // character becomes a backslash and a `t`.
  EXPECT_EQ(option_list_text(options), R"("a", "b\\c", "tab\there")");
}

TEST(DesktopMessagesTest, ReadinessTextsNameTheLastStateSeen) {
  struct Case {
    // Empty when the last look found no element, which gives the "no element matches" text.
    std::optional<desktop::protocol::Readiness> last;
    std::string text;
  };
  const std::string target{kTarget};
  // The covering thing's description goes in as it stands: the quotes around "Print" are not
  // escaped, unlike those in option names.
  const std::vector<Case> cases = {
      {std::nullopt, "no element matches " + target},
      {readiness::Ready{}, target + " was not ready"},
      {readiness::Offscreen{}, target + " is off screen"},
      {readiness::Disabled{}, target + " is disabled"},
      {readiness::ReadOnly{}, target + " is read-only"},
      {readiness::Moving{}, target + " is still moving"},
      {readiness::Covered{"the window \"Print\""}, target + " is covered by the window \"Print\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readiness_message(save_button(), c.last), c.text);
  }
}

// Visible and enabled differ on purpose of the check below: swapping the two flags would change
// the JSON. The value is a parameter because it decides the element's text.
desktop::protocol::Element save_element(std::optional<std::string> value) {
  desktop::protocol::Element element;
  element.id = 7;
  element.role = "button";
  element.name = "Save";
  element.automation_id = "save";
  element.class_name = "Button";
  element.value = std::move(value);
  element.visible = true;
  element.enabled = false;
  element.bounds = {1, 2, 3, 4};
  element.window = "Notepad";
  return element;
}

TEST(DesktopMessagesTest, ElementInfoListsItsKeysInByteOrder) {
  // Comparing the written text pins the key order and shows that an absent value is written as
  // null, with the name "Save" standing in as the text. The id and the bounds do not appear in the
  // result.
  EXPECT_EQ(json::write_compact(desktop_element_info(save_element(std::nullopt), save_button())),
            R"({"automationId":"save","enabled":false,"name":"Save","role":"button",)"
            R"("selector":{"name":"Save","role":"button"},"tag":"Button","text":"Save","value":null,)"
            R"("visible":true,"window":"Notepad"})");
  // The value, when there is one, is also the element's text.
  const json::Value with_value = desktop_element_info(save_element("draft"), save_button());
  EXPECT_EQ(member_at(with_value, "/text"), "draft");
  EXPECT_EQ(member_at(with_value, "/value"), "draft");
}

TEST(DesktopMessagesTest, AContainerMatchExplainsErrorsAndLeavesFailuresAlone) {
  desktop::protocol::Element pane = save_element(std::nullopt);
  pane.role = "pane";
  pane.class_name = "Panel";
  // The error keeps its own words first, then gains the selector, the role with the class name,
  // here `pane (Panel)`, and a hint to select the field itself.
  const api::StepError explained =
      explain_container_match(api::StepError::error("cannot fill"), pane, save_button());
  EXPECT_EQ(explained.kind(), api::StepError::Kind::Error);
  EXPECT_EQ(explained.message(),
            std::string("cannot fill: ") + std::string(kTarget) +
                R"( matched a pane (Panel); select the field itself, e.g. { role: "edit", name: … })");
  // The same pane is passed here, so it is the kind of the outcome that keeps a failure or a stop
  // unchanged.
  const api::StepError failure = api::StepError::fail("not there");
  EXPECT_EQ(explain_container_match(failure, pane, save_button()), failure);
  EXPECT_EQ(explain_container_match(api::StepError::stopped(), pane, save_button()),
            api::StepError::stopped());
}

}  // namespace
}  // namespace tav::runner::surface
