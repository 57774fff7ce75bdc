// The Win32 layer against a real window (tests/testing/win32/test_app.cpp), under wine and Xvfb in
// CI: the app starts with pipes inside a job, its window is found, text is typed and the button
// clicked with synthetic input, the result is read back through the window and the app's output,
// the window is captured as PNG, and WM_CLOSE ends the app.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "base/time/clock.h"
#include "desktop/capture/screenshot.h"
#include "desktop/input/synthetic_input.h"
#include "platform/desktop_windows.h"
#include "platform/input_device.h"
#include "platform/job.h"
#include "platform/screen_capture.h"
#include "testing/eventually.h"
#include "testing/win32/app_output.h"
#include "testing/win32/test_app.h"

namespace tav::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tav::testing::eventually;
using tav::testing::win32::next_output_line;

// The window's text, empty when it cannot be read.
std::string text_of(DesktopWindows& windows, WindowId window) {
  auto text = windows.window_text(window);
  return text ? std::move(text).value() : std::string();
}

std::optional<WindowFacts> find_window(DesktopWindows& windows, std::uint32_t pid) {
  for (const WindowFacts& window : windows.top_level_windows()) {
    if (window.pid == pid && window.visible && window.class_name == "TavolinTestApp") return window;
  }
  return std::nullopt;
}

std::optional<WindowFacts> control(DesktopWindows& windows, WindowId parent, const std::string& class_name,
                                   const std::string& title = "") {
  for (const WindowFacts& child : windows.child_windows(parent)) {
    if (child.class_name == class_name && (title.empty() || child.title == title)) return child;
  }
  return std::nullopt;
}

TEST(Win32Smoke, DrivesAWindowThroughTheWin32Layer) {
  asio::io_context io;
  auto job = Job::create();
  ASSERT_TRUE(job) << job.error().text();
  async::ChildOptions options;
  options.program = tav::testing::win32::test_app_path();
  options.args = {"window"};
  auto app = job.value().spawn(io.get_executor(), options);
  ASSERT_TRUE(app) << app.error().text();
  auto output = app.value().take_stdout();
  ASSERT_EQ(next_output_line(io, *output), "ready");

  DesktopWindows& windows = system_desktop_windows();
  const auto pid = static_cast<std::uint32_t>(app.value().pid());
  std::optional<WindowFacts> window;
  ASSERT_TRUE(eventually([&] { return (window = find_window(windows, pid)).has_value(); }));
  EXPECT_EQ(window->title, "Tavolin test app");
  const auto edit = control(windows, window->id, "Edit");
  const auto button = control(windows, window->id, "Button", "Copy");
  ASSERT_TRUE(edit && button);
  EXPECT_TRUE(control(windows, window->id, "ListBox"));
  EXPECT_TRUE(control(windows, window->id, "Button", "Checked"));

  // Type into the edit box (it has the focus) and read the text back.
  ASSERT_TRUE(windows.bring_to_front(window->id));
  InputDevice& input = system_input_device();
  ASSERT_TRUE(desktop::input::click_at(input, time::system_clock(), centre(edit->bounds), 1,
                                       desktop::protocol::MouseButton::Left));
  ASSERT_TRUE(desktop::input::type_text(input, time::system_clock(), "hello wine"));
  EXPECT_TRUE(eventually([&] { return text_of(windows, edit->id) == "hello wine"; }));

  // Click the button: the app copies the text and says so on its output.
  ASSERT_TRUE(desktop::input::click_at(input, time::system_clock(), centre(button->bounds), 1,
                                       desktop::protocol::MouseButton::Left));
  EXPECT_EQ(next_output_line(io, *output), "clicked: hello wine");
  EXPECT_EQ(text_of(windows, window->id), "copied: hello wine");

  // A picture of the window, as PNG of the window's size.
  ScreenCapture& screen = system_screen_capture();
  const auto picture = desktop::capture::capture_area(screen, window->bounds);
  ASSERT_TRUE(picture) << picture.error().text();
  const auto png = screen.encode_png(picture.value());
  ASSERT_TRUE(png) << png.error().text();
  ASSERT_GT(png.value().size(), 24u);
  EXPECT_EQ(png.value().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto big_endian = [&](std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(png.value().data() + at);
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
  };
  EXPECT_EQ(big_endian(16), static_cast<std::uint32_t>(window->bounds.width));
  EXPECT_EQ(big_endian(20), static_cast<std::uint32_t>(window->bounds.height));
  if (const char* folder = std::getenv("TAV_SMOKE_OUTPUT")) {
    std::FILE* file = std::fopen((std::string(folder) + "/test-app-window.png").c_str(), "wb");
    if (file != nullptr) {
      std::fwrite(png.value().data(), 1, png.value().size(), file);
      std::fclose(file);
    }
  }

  // WM_CLOSE: the app says goodbye and ends by itself.
  ASSERT_TRUE(windows.close_window(window->id));
  EXPECT_EQ(next_output_line(io, *output), "closing");
  EXPECT_TRUE(eventually([&] {
    const auto status = app.value().try_wait();
    return status && status.value().has_value();
  }));
  EXPECT_EQ(app.value().try_wait().value()->exit_code, 0);
  EXPECT_FALSE(find_window(windows, pid));
}

}  // namespace
}  // namespace tav::platform
