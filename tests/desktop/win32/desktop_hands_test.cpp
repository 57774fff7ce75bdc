// Synthetic input, capture, app jobs and the cleanup through the real Win32 layer, against the
// test app's window (tests/testing/win32/test_app.cpp).
#include <windows.h>
// The imaging headers need the types of windows.h first.
#include <wincodec.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "base/encoding.h"
#include "base/time/clock.h"
#include "desktop/capture/screenshot.h"
#include "desktop/cleanup/app_jobs.h"
#include "desktop/cleanup/clean_desktop.h"
#include "desktop/input/synthetic_input.h"
#include "desktop/ocr/text_search.h"
#include "platform/job.h"
#include "platform/worker_desktop.h"
#include "testing/eventually.h"
#include "testing/win32/app_controls.h"
#include "testing/win32/app_output.h"
#include "testing/win32/app_window.h"
#include "testing/win32/test_app.h"

namespace tav::desktop {
namespace {

namespace asio = boost::asio;
using tav::testing::eventually;
using tav::testing::win32::control_text;
using tav::testing::win32::find_control;
using tav::testing::win32::next_output_line;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgr;  // 3 bytes a pixel, rows top to bottom
};

// Decodes a PNG or JPEG file with WIC.
std::optional<Decoded> decode_image(const std::vector<std::uint8_t>& bytes) {
  (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    return std::nullopt;
  }
  std::optional<Decoded> decoded;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  if (SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(
          stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))) &&
      SUCCEEDED(
          factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom))) {
    Decoded image;
    converter->GetSize(&image.width, &image.height);
    image.bgr.resize(std::size_t{image.width} * image.height * 3);
    if (SUCCEEDED(converter->CopyPixels(nullptr, image.width * 3, static_cast<UINT>(image.bgr.size()),
                                        image.bgr.data()))) {
      decoded = std::move(image);
    }
  }
  for (IUnknown* object : std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory}) {
    if (object != nullptr) object->Release();
  }
  return decoded;
}

class DesktopHandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed = tav::testing::win32::start_app_window(started_);
    ASSERT_FALSE(failed) << *failed;
    platform::WorkerDesktop& windows = platform::system_worker_desktop();
    windows.force_foreground(window_->handle);
    ASSERT_TRUE(eventually([&] { return windows.foreground_window() == window_->handle; }));
  }

  tav::testing::win32::AppWindow started_;
  asio::io_context& io_ = started_.io;
  std::optional<async::ChildProcess>& app_ = started_.app;
  std::optional<async::LineReader>& output_ = started_.output;
  std::optional<platform::TopWindow>& window_ = started_.window;
};

TEST_F(DesktopHandsTest, TypedTextKeysAndClicksArriveInTheApp) {
  platform::InputDevice& device = platform::system_input_device();
  const auto edit = find_control(window_->handle, "Edit");
  ASSERT_TRUE(edit);
  ASSERT_TRUE(
      input::click_at(device, time::system_clock(), centre(edit->bounds), 1, protocol::MouseButton::Left));
  ASSERT_TRUE(input::type_text(device, time::system_clock(), "h\xC3\xA9llo wine\r"));
  EXPECT_TRUE(eventually([&] { return control_text(edit->id) == "h\xC3\xA9llo wine"; }))
      << control_text(edit->id);
  ASSERT_TRUE(input::press_keys(device, time::system_clock(), "backspace"));
  ASSERT_TRUE(
      input::press_keys(device, time::system_clock(), "Shift+1"));  // "!" through the layout, whatever it is
  EXPECT_TRUE(eventually([&] { return control_text(edit->id).starts_with("h\xC3\xA9llo win"); }))
      << control_text(edit->id);

  const auto button = find_control(window_->handle, "Button", "Copy");
  ASSERT_TRUE(button);
  ASSERT_TRUE(
      input::click_at(device, time::system_clock(), centre(button->bounds), 1, protocol::MouseButton::Left));
  const auto clicked = next_output_line(io_, *output_);
  ASSERT_TRUE(clicked);
  EXPECT_THAT(*clicked, ::testing::StartsWith("clicked: h\xC3\xA9llo win"));
}

TEST_F(DesktopHandsTest, ACaptureDecodesAndShowsWhatTheAppDrew) {
  platform::ScreenCapture& screen = platform::system_screen_capture();
  const Rect area = window_->bounds;
  const auto picture = capture::capture_area(screen, area);
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ(picture.value().width, static_cast<std::uint32_t>(area.width));
  EXPECT_EQ(picture.value().left, area.x);

  // The window's background, left of the edit box, is painted with the window colour.
  POINT inside{4, 4};
  ASSERT_TRUE(
      ::ClientToScreen(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window_->handle)), &inside));
  const COLORREF background = ::GetSysColor(COLOR_WINDOW);
  const auto pixel_at = [&](const std::uint8_t* pixels, std::size_t stride, std::size_t bytes) {
    return pixels + static_cast<std::size_t>(inside.y - area.y) * stride +
           static_cast<std::size_t>(inside.x - area.x) * bytes;
  };
  const std::uint8_t* raw =
      pixel_at(picture.value().pixels.data(), std::size_t{picture.value().width} * 4, 4);
  EXPECT_EQ(raw[2], GetRValue(background));
  EXPECT_EQ(raw[1], GetGValue(background));
  EXPECT_EQ(raw[0], GetBValue(background));

  const auto png = capture::encode_screenshot(screen, picture.value(), std::nullopt);
  ASSERT_TRUE(png) << png.error().text();
  EXPECT_EQ(png.value().media_type, "image/png");
  const auto decoded = decode_image(base64_decode(png.value().data).value());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, picture.value().width);
  EXPECT_EQ(decoded->height, picture.value().height);
  // Every pixel of the PNG is the captured one.
  std::size_t differing = 0;
  for (std::size_t index = 0; index < std::size_t{decoded->width} * decoded->height; ++index) {
    const std::uint8_t* from = picture.value().pixels.data() + index * 4;
    const std::uint8_t* to = decoded->bgr.data() + index * 3;
    if (from[0] != to[0] || from[1] != to[1] || from[2] != to[2]) ++differing;
  }
  EXPECT_EQ(differing, 0u);

  const auto frame = capture::encode_frame(screen, picture.value(), 100, 80);
  ASSERT_TRUE(frame) << frame.error().text();
  const auto jpeg = decode_image(base64_decode(frame.value().data).value());
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 100u);
  EXPECT_EQ(jpeg->height, frame.value().height);
}

TEST_F(DesktopHandsTest, TheCleanupClosesTheAppsWindow) {
  cleanup::CleanupState state;
  std::vector<std::string> lines;
  cleanup::CleanupServices services{platform::system_process_table(),
                                    platform::system_cleanup_desktop(),
                                    platform::system_input_device(),
                                    state,
                                    time::system_clock(),
                                    [&](const std::string& line) { lines.push_back(line); }};
  const protocol::Cleaned cleaned =
      cleanup::clean_desktop(services, std::nullopt, {}, cleanup::SessionUse::Usable);
  EXPECT_THAT(cleaned.closed, ::testing::Contains("\"Tavolin test app\" (tav_test_app.exe)"));
  EXPECT_THAT(cleaned.ended, ::testing::IsEmpty());
  EXPECT_EQ(next_output_line(io_, *output_), "closing");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("cleanup in "));
}

TEST(DesktopCleanupWin32, EmptiesTheClipboard) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  static constexpr wchar_t kCopied[] = L"copied by a run";
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, sizeof kCopied);
  ASSERT_NE(block, nullptr);
  std::memcpy(::GlobalLock(block), kCopied, sizeof kCopied);
  ::GlobalUnlock(block);
  if (::SetClipboardData(CF_UNICODETEXT, block) == nullptr) ::GlobalFree(block);
  ::CloseClipboard();
  ASSERT_GE(::CountClipboardFormats(), 1);

  cleanup::CleanupState state;
  cleanup::CleanupServices services{platform::system_process_table(),
                                    platform::system_cleanup_desktop(),
                                    platform::system_input_device(),
                                    state,
                                    time::system_clock(),
                                    {}};
  const protocol::Cleaned cleaned =
      cleanup::clean_desktop(services, std::nullopt, {}, cleanup::SessionUse::LockedOrDisconnected);
  EXPECT_TRUE(cleaned.clipboard);
  EXPECT_EQ(::CountClipboardFormats(), 0);
}

TEST(DesktopJobsWin32, EndingTheJobEndsAThreeProcessTree) {
  platform::ProcessTable& table = platform::system_process_table();
  cleanup::CleanupState state;
  cleanup::JobServices services{platform::system_app_jobs(), table, state, {}};
  const auto pid = cleanup::start_app_in_job(
      services, platform::JobCommand{.program = tav::testing::win32::test_app_path(), .args = {"tree"}});
  ASSERT_TRUE(pid) << pid.error().text();
  const std::uint32_t session = table.current_session().value();
  // The app, its child and its grandchild (a console host the system adds is no part of the tree).
  std::vector<std::uint32_t> tree;
  ASSERT_TRUE(eventually([&] {
    tree = {pid.value()};
    const auto listed = table.list_session_processes(session);
    for (std::size_t index = 0; index < tree.size(); ++index) {
      for (const platform::SessionProcess& process : listed) {
        if (process.parent_pid == tree[index] && process.name == "tav_test_app.exe")
          tree.push_back(process.pid);
      }
    }
    return tree.size() == 3;
  }));
  cleanup::end_current_job(services, std::nullopt);
  const auto ended = state.take_ended_by_jobs();
  for (const std::uint32_t member : tree) {
    EXPECT_THAT(ended, ::testing::Contains("tav_test_app.exe (" + std::to_string(member) + ")"));
  }
  EXPECT_TRUE(eventually([&] {
    const auto listed = table.list_session_processes(session);
    return std::none_of(listed.begin(), listed.end(), [&](const platform::SessionProcess& process) {
      return std::find(tree.begin(), tree.end(), process.pid) != tree.end();
    });
  }));
  EXPECT_THAT(state.take_started_app_names(), ::testing::ElementsAre("tav_test_app.exe"));
}

// Wine has no Windows.Media.Ocr: the search reports that no recogniser can be made. On Windows a
// blank picture holds no text to find.
TEST(DesktopOcrWin32, SearchesThroughTheSystemsRecogniser) {
  const platform::ScreenImage blank{std::vector<std::uint8_t>(64 * 32 * 4, 255), 64, 32, 0, 0};
  const auto found = ocr::ocr_find_text(platform::system_text_recognizer(), blank, "anything");
  if (found) {
    EXPECT_EQ(found.value(), std::nullopt);
  } else {
    EXPECT_THAT(found.error().text(),
                ::testing::StartsWith("OCR: no recognizer for the account's languages: "));
  }
}

}  // namespace
}  // namespace tav::desktop
