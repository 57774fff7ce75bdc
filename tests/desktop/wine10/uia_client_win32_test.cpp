// The UI Automation client through COM against the test app's window
// (tests/testing/win32/test_app.cpp), under wine 10: it reads the window's own properties and
// searches the app's provider tree with the control-view condition; wine makes no property
// condition, and the search reports that as the layer's error or as an empty result, never as a
// crash.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/element/client.h"
#include "desktop/element/search.h"
#include "testing/win32/app_window.h"

namespace tav::desktop::uia {
namespace {

constexpr std::int32_t kWindowControlType = 50032;
constexpr std::int32_t kButtonControlType = 50000;

// Far past what one case takes under wine on a busy machine, so that only a case that hangs reaches it.
constexpr auto kCaseBound = std::chrono::seconds(90);

// Ends the program when a case outlives `kCaseBound`. These cases call wine 10's UI Automation in
// this process, and its client deadlocks inside its RPC now and then, with no bound of its own: the
// case would hang until the script's timeout. Instead the case, and each case not yet run, is named
// "[ STALLED  ] <case>: ..." and failed, as the worker's tests name a request left waiting on UI
// Automation, and scripts/test-windows.sh runs them once more.
class CaseWatch {
 public:
  CaseWatch() : thread_([this] { watch(); }) {}
  CaseWatch(const CaseWatch&) = delete;
  CaseWatch& operator=(const CaseWatch&) = delete;
  ~CaseWatch() {
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (ended_changed_.wait_for(lock, kCaseBound, [this] { return ended_; })) return;
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    const ::testing::TestInfo* current = tests.current_test_info();
    bool reached = false;
    std::vector<std::string> stalled;
    for (int suite_index = 0; suite_index < tests.total_test_suite_count(); ++suite_index) {
      const ::testing::TestSuite& suite = *tests.GetTestSuite(suite_index);
      for (int index = 0; index < suite.total_test_count(); ++index) {
        const ::testing::TestInfo& info = *suite.GetTestInfo(index);
        reached = reached || &info == current;
        if (reached && info.should_run()) stalled.push_back(std::string(suite.name()) + "." + info.name());
      }
    }
    for (const std::string& name : stalled) {
      std::cout << "[ STALLED  ] " << name << ": "
                << (name == stalled.front() ? "did not end within the case's bound"
                                            : "not run, as one before it hung")
                << " (wine's UI Automation)\n";
    }
    for (const std::string& name : stalled) std::cout << "[  FAILED  ] " << name << "\n";
    std::cout << std::flush;
    std::_Exit(1);
  }

  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;  // guarded by `mutex_`
  std::thread thread_;
};

class UiaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed = tav::testing::win32::start_app_window(started_);
    ASSERT_FALSE(failed) << *failed;
    auto automation = uia_new();
    ASSERT_TRUE(automation) << automation.error().text;
    client_.emplace(std::move(automation).value());
  }

  // First, so that it watches the window's start as well, and ends last.
  CaseWatch watch_;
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
