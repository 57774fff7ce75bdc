// The UI Automation client through COM against the test app's window
// (tests/testing/win32/test_app.cpp), under wine 10: it reads the window's own properties; wine
// does not search an element's tree, and the search reports that as the layer's error or as an
// empty result, never as a crash.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "desktop/element/client.h"
#include "desktop/element/search.h"
#include "platform/desktop_windows.h"
#include "platform/job.h"
#include "testing/eventually.h"
#include "testing/win32/app_output.h"
#include "testing/win32/test_app.h"

namespace tav::desktop::uia {
namespace {

namespace asio = boost::asio;
using platform::WindowFacts;
using tav::testing::eventually;

constexpr std::int32_t kWindowControlType = 50032;
constexpr std::int32_t kButtonControlType = 50000;

std::optional<WindowFacts> app_window(std::uint32_t pid) {
  for (const WindowFacts& window : platform::system_desktop_windows().top_level_windows()) {
    if (window.pid == pid && window.visible && window.class_name == "TavolinTestApp") return window;
  }
  return std::nullopt;
}

class UiaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto job = platform::Job::create();
    ASSERT_TRUE(job) << job.error().text();
    job_.emplace(std::move(job).value());
    async::ChildOptions options;
    options.program = tav::testing::win32::test_app_path();
    options.args = {"window"};
    auto app = job_->spawn(io_.get_executor(), options);
    ASSERT_TRUE(app) << app.error().text();
    app_.emplace(std::move(app).value());
    output_ = app_->take_stdout();
    ASSERT_EQ(tav::testing::win32::next_output_line(io_, *output_), "ready");
    const auto pid = static_cast<std::uint32_t>(app_->pid());
    ASSERT_TRUE(eventually([&] { return (window_ = app_window(pid)).has_value(); }));
    auto automation = uia_new();
    ASSERT_TRUE(automation) << automation.error().text;
    client_.emplace(std::move(automation).value());
  }

  WindowInfo window_info() const {
    const platform::ScreenRect& b = window_->bounds;
    return WindowInfo{window_->title,
                      window_->class_name,
                      "",
                      window_->id,
                      Rect{b.left, b.top, b.right - b.left, b.bottom - b.top},
                      window_->pid,
                      false};
  }

  asio::io_context io_;
  std::optional<platform::Job> job_;
  std::optional<async::ChildProcess> app_;
  std::optional<async::LineReader> output_;
  std::optional<WindowFacts> window_;
  std::optional<UiaClient> client_;
};

TEST_F(UiaClientTest, ReadsNameControlTypeAndRectangleOfTheWindow) {
  auto element = client_->automation().element_from_handle(window_->id);
  ASSERT_TRUE(element) << element.error().text;
  ASSERT_TRUE(element.value());
  const UiElement& window = *element.value();
  EXPECT_EQ(current_text(window, property::kName), "Tavolin test app");
  EXPECT_EQ(current_int(window, property::kControlType), kWindowControlType);
  auto box = window.current(property::kBoundingRectangle);
  ASSERT_TRUE(box) << box.error().text;
  EXPECT_EQ(as_box(box.value()), std::optional<Box>(window_->bounds));
}

TEST_F(UiaClientTest, TheSearchWineLacksIsAnErrorOrNothingFound) {
  auto element = client_->automation().element_from_handle(window_->id);
  ASSERT_TRUE(element && element.value());
  const Condition buttons = Condition::both(Condition::control_view(),
                                            Condition::equals(property::kControlType, kButtonControlType));
  auto found = element.value()->find_all(Scope::Subtree, buttons, CacheKind::Element);
  if (!found) {
    // The automation call's own code and the system's text for it, as the layer reports it.
    EXPECT_NE(found.error().code, 0);
    EXPECT_THAT(com_failure(found.error()).message, ::testing::HasSubstr("(0x8"));
  }
  // The layer's search passes over a window whose search fails: nothing is found.
  Query query;
  query.role = "button";
  query.name = "Copy";
  auto candidates = find_elements(*client_, query, {window_info()}, 0);
  ASSERT_TRUE(candidates) << candidates.error().message;
  if (!found) {
    EXPECT_TRUE(candidates.value().empty());
  }
}

}  // namespace
}  // namespace tav::desktop::uia
