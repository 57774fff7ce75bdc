// The UI Automation client through COM against the test app's window
// (tests/testing/win32/test_app.cpp), under wine 10: it reads the window's own properties and
// searches the app's provider tree with the control-view condition; wine makes no property
// condition, and the search reports that as the layer's error or as an empty result, never as a
// crash.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/element/client.h"
#include "desktop/element/search.h"
#include "testing/win32/app_window.h"

namespace tav::desktop::uia {
namespace {

constexpr std::int32_t kWindowControlType = 50032;
constexpr std::int32_t kButtonControlType = 50000;

class UiaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed = tav::testing::win32::start_app_window(started_);
    ASSERT_FALSE(failed) << *failed;
    auto automation = uia_new();
    ASSERT_TRUE(automation) << automation.error().text;
    client_.emplace(std::move(automation).value());
  }

  tav::testing::win32::AppWindow started_;
  std::optional<platform::TopWindow>& window_ = started_.window;
  std::optional<UiaClient> client_;
};

TEST_F(UiaClientTest, ReadsNameControlTypeAndRectangleOfTheWindow) {
  auto element = client_->automation().element_from_handle(window_->handle);
  ASSERT_TRUE(element) << element.error().text;
  ASSERT_TRUE(element.value());
  const UiElement& window = *element.value();
  EXPECT_EQ(current_text(window, property::kName), "Tavolin test app");
  EXPECT_EQ(current_int(window, property::kControlType), kWindowControlType);
  auto box = window.current(property::kBoundingRectangle);
  ASSERT_TRUE(box) << box.error().text;
  EXPECT_EQ(as_rect(box.value()), std::optional<Rect>(window_->bounds));
}

// What the worker's `open` asks before it takes a window: more than two elements below it, which
// wine finds in the app's provider tree (its own walk of a Win32 window finds none).
TEST_F(UiaClientTest, FindsTheAppsControlsBelowItsWindow) {
  EXPECT_TRUE(window_has_content(*client_, *window_));
  auto element = client_->automation().element_from_handle(window_->handle);
  ASSERT_TRUE(element && element.value());
  auto found = element.value()->find_all(Scope::Descendants, Condition::control_view(), CacheKind::Element);
  ASSERT_TRUE(found) << found.error().text;
  std::vector<std::string> names;
  for (const ElementRef& control : found.value()) {
    ASSERT_TRUE(control);
    names.push_back(current_text(*control, property::kName).value_or("?"));
  }
  EXPECT_THAT(names, ::testing::ElementsAre("Text", "Copy", "Copied", "Checked"));
}

TEST_F(UiaClientTest, TheSearchWineLacksIsAnErrorOrNothingFound) {
  auto element = client_->automation().element_from_handle(window_->handle);
  ASSERT_TRUE(element && element.value());
  const Condition buttons = Condition::both(Condition::control_view(),
                                            Condition::equals(property::kControlType, kButtonControlType));
  auto found = element.value()->find_all(Scope::Subtree, buttons, CacheKind::Element);
  if (!found) {
    // The automation call's own code and the system's text for it, as the layer reports it.
    EXPECT_NE(found.error().code, 0);
    EXPECT_THAT(com_failure(found.error()).message, ::testing::HasSubstr("(0x8"));
  }
  // The layer's search fails with the service's error where wine cannot build its condition, and
  // passes over a window whose search call alone fails: nothing is found there.
  protocol::Query query;
  query.role = "button";
  query.name = "Copy";
  auto candidates = find_elements(*client_, query, {*window_}, 0);
  if (found) {
    ASSERT_TRUE(candidates) << candidates.error().message;
  } else if (candidates) {
    EXPECT_TRUE(candidates.value().empty());
  } else {
    EXPECT_THAT(candidates.error().message, ::testing::HasSubstr("(0x8"));
  }
}

}  // namespace
}  // namespace tav::desktop::uia
