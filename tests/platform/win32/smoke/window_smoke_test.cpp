// The Win32 layer against a real window (tests/testing/win32/test_app.cpp), under wine and Xvfb in
// CI: the app starts with pipes inside a job, its window is found, text is typed and the button
// clicked with synthetic input, the result is read back through the window and the app's output,
// the window is captured as PNG, and WM_CLOSE ends the app.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "base/time/clock.h"
#include "desktop/capture/screenshot.h"
#include "desktop/input/synthetic_input.h"
#include "platform/input_device.h"
#include "platform/screen_capture.h"
#include "platform/worker_desktop.h"
#include "testing/eventually.h"
#include "testing/win32/app_controls.h"
#include "testing/win32/app_output.h"
#include "testing/win32/app_window.h"

namespace tav::platform {
namespace {

using tav::testing::eventually;
using tav::testing::win32::control_text;
using tav::testing::win32::find_control;
using tav::testing::win32::next_output_line;

TEST(Win32Smoke, DrivesAWindowThroughTheWin32Layer) {
  tav::testing::win32::AppWindow started;
  const auto failed = tav::testing::win32::start_app_window(started);
  ASSERT_FALSE(failed) << *failed;
  boost::asio::io_context& io = started.io;
  async::ChildProcess& app = *started.app;
  async::LineReader& output = *started.output;
  const TopWindow& window = *started.window;
  EXPECT_EQ(window.title, "Tavolin test app");
  const auto edit = find_control(window.handle, "Edit");
  const auto button = find_control(window.handle, "Button", "Copy");
  ASSERT_TRUE(edit && button);
  EXPECT_TRUE(find_control(window.handle, "ListBox"));
  EXPECT_TRUE(find_control(window.handle, "Button", "Checked"));

  // Type into the edit box (it has the focus) and read the text back.
  WorkerDesktop& windows = system_worker_desktop();
  windows.force_foreground(window.handle);
  ASSERT_TRUE(eventually([&] { return windows.foreground_window() == window.handle; }));
  InputDevice& input = system_input_device();
  ASSERT_TRUE(desktop::input::click_at(input, time::system_clock(), centre(edit->bounds), 1,
                                       desktop::protocol::MouseButton::Left));
  ASSERT_TRUE(desktop::input::type_text(input, time::system_clock(), "hello wine"));
  EXPECT_TRUE(eventually([&] { return control_text(edit->id) == "hello wine"; }));

  // Click the button: the app copies the text and says so on its output.
  ASSERT_TRUE(desktop::input::click_at(input, time::system_clock(), centre(button->bounds), 1,
                                       desktop::protocol::MouseButton::Left));
  EXPECT_EQ(next_output_line(io, output), "clicked: hello wine");
  EXPECT_EQ(control_text(window.handle), "copied: hello wine");

  // A picture of the window, as PNG of the window's size.
  ScreenCapture& screen = system_screen_capture();
  const auto picture = desktop::capture::capture_area(screen, window.bounds);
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
  EXPECT_EQ(big_endian(16), static_cast<std::uint32_t>(window.bounds.width));
  EXPECT_EQ(big_endian(20), static_cast<std::uint32_t>(window.bounds.height));
  if (const char* folder = std::getenv("TAV_SMOKE_OUTPUT")) {
    std::FILE* file = std::fopen((std::string(folder) + "/test-app-window.png").c_str(), "wb");
    if (file != nullptr) {
      std::fwrite(png.value().data(), 1, png.value().size(), file);
      std::fclose(file);
    }
  }

  // WM_CLOSE: the app says goodbye and ends by itself.
  windows.post_close(window.handle);
  EXPECT_EQ(next_output_line(io, output), "closing");
  EXPECT_TRUE(eventually([&] {
    const auto status = app.try_wait();
    return status && status.value().has_value();
  }));
  EXPECT_EQ(app.try_wait().value()->exit_code, 0);
  EXPECT_FALSE(tav::testing::win32::test_app_window(static_cast<std::uint32_t>(app.pid())));
}

}  // namespace
}  // namespace tav::platform
