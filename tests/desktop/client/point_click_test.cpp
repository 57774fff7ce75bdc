/*
 * Checks how a point given in window coordinates becomes a click on the screen, against a scripted
 * desktop instead of a real one. The fake's queues decide what each attempt sees, and its
 * recordings show which point and button were clicked, which window was remembered and how often
 * the dismiss rules ran. Each click case builds its own fake, so nothing carries over between
 * cases. The point mapping, the button names and the choice of element registry are called
 * directly, without that desktop.
 */
#include "desktop/client/point_click.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tav::desktop::client {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A desktop whose window choices and clicks follow a list, recording what the click did.
class ScriptedDesktop final : public PointClickDesktop {
 public:
  // The last entry is never popped, so one entry answers every retry alike. It must hold at least
  // one before a window is asked for, since `front()` of an empty deque is undefined.
  std::deque<DesktopOutcome<WindowInfo>> windows;  // one per attempt
  // Once the list is used up the answer is false, that is, nothing was dismissed.
  std::deque<bool> dismissals;                     // one per call of the dismiss rules
  DesktopOutcome<void> click_outcome = boost::outcome_v2::success();

  std::vector<std::uint64_t> remembered;
  std::vector<Point> clicks;
  std::vector<protocol::MouseButton> buttons;
  int dismiss_calls = 0;

  DesktopOutcome<WindowInfo> app_target_window() override {
    auto next = windows.front();
    if (windows.size() > 1) windows.pop_front();
    return next;
  }
  void remember_focused_window(std::uint64_t handle) override { remembered.push_back(handle); }
  DesktopOutcome<void> focus_app_window(std::uint64_t) override { return boost::outcome_v2::success(); }
  DesktopOutcome<void> click_at(Point point, std::uint32_t, protocol::MouseButton button) override {
    // The click is recorded before the outcome is returned, so a click scripted to fail still
    // counts in `clicks`.
    clicks.push_back(point);
    buttons.push_back(button);
    return click_outcome;
  }
  bool apply_dismiss_rules() override {
    ++dismiss_calls;
    if (dismissals.empty()) return false;
    const bool dismissed = dismissals.front();
    dismissals.pop_front();
    return dismissed;
  }
};

// The origin is away from (0, 0), so a mapping that forgot to add it would give wrong points in
// the cases below.
const WindowInfo kWindow{.handle = 42, .rect = {.x = 100, .y = 50, .width = 800, .height = 600}};
const protocol::Failure kNoApp{protocol::FailureKind::Fail, "no app is open"};

// Folds success into a text of its own, so that one string comparison tells both whether a click
// worked and why it did not.
std::string failure_text(const DesktopOutcome<void>& outcome) {
  return outcome ? std::string("(success)") : outcome.error().message;
}

TEST(WindowPoint, MapsPointsInsideAndRefusesTheRest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    double y;
    std::optional<Point> point;
    const char* message;
  };
  // Accepted points are shifted by the window's origin and lose their fraction: y 599.99 gives 50
  // + 599.99 = 649.99, so 649. The far edge is already outside: x 800 is refused in a window 800
  // wide, while 599.99 still fits a height of 600. Negative zero counts as zero, and NaN and
  // infinity are refused with the same message as any other point outside.
  const Case cases[] = {
      {0, 0, Point{100, 50}, ""},
      {10.9, 599.99, Point{110, 649}, ""},
      {-0.0, 0, Point{100, 50}, ""},
      {800, 20, std::nullopt, "(800, 20) is outside the window (800\u00d7600)"},
      {900, 20, std::nullopt, "(900, 20) is outside the window (800\u00d7600)"},
      {12.5, -1, std::nullopt, "(12.5, -1) is outside the window (800\u00d7600)"},
      {nan, 1, std::nullopt, "(NaN, 1) is outside the window (800\u00d7600)"},
      {1, inf, std::nullopt, "(1, inf) is outside the window (800\u00d7600)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto point = window_point(kWindow, c.x, c.y);
    if (c.point) {
      ASSERT_TRUE(point.has_value()) << point.error().message;
      EXPECT_EQ(point.value(), *c.point);
    } else {
      ASSERT_FALSE(point.has_value());
      EXPECT_EQ(point.error(), (protocol::Failure{protocol::FailureKind::Error, c.message}));
    }
  }
  // A window of width 0 has no inside, so even its own origin is refused.
  EXPECT_FALSE(
      window_point(WindowInfo{.handle = 1, .rect = {.x = 0, .y = 0, .width = 0, .height = 5}}, 0, 0));
}

TEST(MouseButtons, AreReadTrimmedInAnyCase) {
  EXPECT_EQ(parse_mouse_button(std::nullopt).value(), protocol::MouseButton::Left);
  EXPECT_EQ(parse_mouse_button(std::string("  ")).value(), protocol::MouseButton::Left);
  EXPECT_EQ(parse_mouse_button(std::string(" Right ")).value(), protocol::MouseButton::Right);
  EXPECT_EQ(parse_mouse_button(std::string("RIGHT")).value(), protocol::MouseButton::Right);
  EXPECT_EQ(parse_mouse_button(std::string("middle")).value(), protocol::MouseButton::Middle);
  // The message quotes the name after trimming, with the quote inside it escaped.
  EXPECT_EQ(parse_mouse_button(std::string(" si\"de ")).error(),
            (protocol::Failure{protocol::FailureKind::Error,
                               R"(unknown mouse button "si\"de"; expected "left", "right", or "middle")"}));
}

TEST(PointClick, AnUnknownButtonFailsBeforeAnyWindowIsChosen) {
  ScriptedDesktop desktop;
  desktop.windows = {kWindow};
  EXPECT_EQ(failure_text(click_window_point(desktop, 1, 1, 1, std::string("side"))),
            R"(unknown mouse button "side"; expected "left", "right", or "middle")");
  // A successful click remembers its window, so an empty list shows that the button was refused
  // before that step.
  EXPECT_THAT(desktop.remembered, IsEmpty());
}

TEST(PointClick, ClicksAtTheScreenPointOfTheTargetWindow) {
  ScriptedDesktop desktop;
  desktop.windows = {kWindow};
  EXPECT_TRUE(click_window_point(desktop, 10.9, 0, 2, std::string("RIGHT")).has_value());
  // The window point (10.9, 0) lands at 100 + 10 and 50 + 0 on the screen.
  EXPECT_THAT(desktop.clicks, ElementsAre(Point{110, 50}));
  EXPECT_THAT(desktop.buttons, ElementsAre(protocol::MouseButton::Right));
  EXPECT_THAT(desktop.remembered, ElementsAre(42u));
}

TEST(PointClick, RetriesOnlyAfterTheDismissRulesClearedAWindow) {
  struct Case {
    const char* name;
    std::deque<DesktopOutcome<WindowInfo>> windows;
    std::deque<bool> dismissals;
    std::string outcome;
    int dismiss_calls;
    std::size_t clicks;
  };
  const WindowInfo second{.handle = 7, .rect = {.x = 0, .y = 0, .width = 50, .height = 50}};
  // A retry needs a true from the dismiss rules. In the third case `kNoApp` answers every attempt:
  // three failures each ask the rules and are retried, and the fourth is returned without asking,
  // so there are 3 calls and one true is left over. A point outside the window asks the rules just
  // as a missing window does.
  const Case cases[] = {
      {"no rules: one attempt", {kNoApp}, {}, "no app is open", 1, 0},
      {"dismissed, then the window is chosen anew", {kNoApp, second}, {true}, "(success)", 1, 1},
      {"a rule fires every time: the fourth failure",
       {kNoApp},
       {true, true, true, true},
       "no app is open",
       3,
       0},
      {"outside, then nothing dismissed",
       {kWindow},
       {false},
       "(900, 1) is outside the window (800\u00d7600)",
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDesktop desktop;
    desktop.windows = c.windows;
    desktop.dismissals = c.dismissals;
    // The expected message picks the point: 900 lies outside `kWindow`, which is 800 wide, while 1
    // lies inside both windows used here.
    const double x = c.outcome.find("900") != std::string::npos ? 900 : 1;
    EXPECT_EQ(failure_text(click_window_point(desktop, x, 1, 1, std::nullopt)), c.outcome);
    EXPECT_EQ(desktop.dismiss_calls, c.dismiss_calls);
    EXPECT_EQ(desktop.clicks.size(), c.clicks);
  }
}

// The window and the point are good here, so the failure comes from `click_at` itself. Both its
// kind and its message must reach the caller.
TEST(PointClick, AFailedClickIsReportedUnchanged) {
  ScriptedDesktop desktop;
  desktop.windows = {kWindow};
  desktop.click_outcome = protocol::Failure{protocol::FailureKind::Fail, "the desktop is locked"};
  const auto outcome = click_window_point(desktop, 1, 1, 1, std::nullopt);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), (protocol::Failure{protocol::FailureKind::Fail, "the desktop is locked"}));
}

// One registry fails and the other succeeds, so the result alone tells which was asked; `asked`
// also keeps the handle as it was passed.
class RecordingRegistries final : public ElementRegistries {
 public:
  std::vector<std::string> asked;
  DesktopOutcome<Rect> sap_element_rect(std::uint32_t handle) override {
    asked.push_back("sap " + std::to_string(handle));
    return protocol::Failure{protocol::FailureKind::Error, "unknown SAP element; find it again"};
  }
  DesktopOutcome<Rect> uia_element_rect(std::uint32_t handle) override {
    asked.push_back("uia " + std::to_string(handle));
    return Rect{.x = 1, .y = 2, .width = 3, .height = 4};
  }
};

TEST(ElementRect, TheTopBitNamesTheRegistry) {
  RecordingRegistries registries;
  EXPECT_EQ(element_rect(registries, 5).value(), (Rect{.x = 1, .y = 2, .width = 3, .height = 4}));
  // 2^31 + 5 is 2147483653. The SAP registry receives that whole number, with the top bit still
  // set, whereas plain 5 goes to the UIA registry.
  const auto sap = element_rect(registries, (1u << 31) + 5);
  ASSERT_FALSE(sap.has_value());
  EXPECT_EQ(sap.error().message, "unknown SAP element; find it again");
  EXPECT_THAT(registries.asked, ElementsAre("uia 5", "sap 2147483653"));
}

}  // namespace
}  // namespace tav::desktop::client
