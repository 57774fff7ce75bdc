/*
 * Follows a picture from the screen to its encoded form: capture_area copies the visible part of a
 * window, crop_screen_image cuts an element out of it, and encode_screenshot or encode_frame turns
 * the result into an image. The fake screen records the JPEG requests, which lets the tests see
 * the size and quality that were asked for. Errors raised by the fake must come out with their
 * text unchanged.
 */
#include "desktop/capture/screenshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_screen_capture.h"

namespace tav::desktop::capture {
namespace {

using platform::FakeScreenCapture;

TEST(CaptureArea, TakesTheWindowAsFarAsItLiesOnTheVirtualScreen) {
  FakeScreenCapture screen;
  // Two monitors: one left of the primary.
  screen.set_virtual_screen({-1920, 0, 3840, 1080});
  // The window spans -2000 to -1700 and the screen begins at -1920, so 220 of its 300 columns
  // remain.
  const auto partly = capture_area(screen, {-2000, 100, 300, 50});
  ASSERT_TRUE(partly) << partly.error().text();
  EXPECT_EQ(partly.value().left, -1920);
  EXPECT_EQ(partly.value().top, 100);
  EXPECT_EQ(partly.value().width, 220u);
  EXPECT_EQ(partly.value().height, 50u);

  // The first rectangle ends at -2500, left of the screen. The second starts at 1080, the first
  // row below it, so touching the edge is no overlap. The third has no width.
  for (const Rect gone : {Rect{-3000, 0, 500, 500}, Rect{0, 1080, 10, 10}, Rect{0, 0, 0, 5}}) {
    EXPECT_EQ(capture_area(screen, gone).error().text(), "the window is outside the screen");
  }
  screen.fail_copy("screenshot: the screen could not be read");
  EXPECT_EQ(capture_area(screen, {0, 0, 5, 5}).error().text(), "screenshot: the screen could not be read");
}

TEST(CropScreenImage, KeepsOnlyTheOverlapWithItsPosition) {
  FakeScreenCapture screen;
  const auto picture = capture_area(screen, {100, 200, 40, 30}).value();
  // The picture covers columns 100 to 139 and rows 200 to 229. Cropping from 130, 220 therefore
  // leaves 10 by 10, not 50 by 50. The crop rectangle is in screen coordinates, not relative to
  // the picture.
  const auto corner = crop_screen_image(picture, {130, 220, 50, 50});
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner.value(), screen.copy_screen(Rect{130, 220, 10, 10}).value());
  EXPECT_EQ(crop_screen_image(picture, {110, 210, 0, 5}).error().text(), "the element is outside the window");
  // Column 140 is the first one past the picture's right edge.
  EXPECT_EQ(crop_screen_image(picture, {140, 200, 5, 5}).error().text(), "the element is outside the window");
}

TEST(EncodeScreenshot, IsPngWithoutAQualityAndJpegWithOne) {
  FakeScreenCapture screen;
  const auto picture = capture_area(screen, {0, 0, 30, 20}).value();
  const auto png = encode_screenshot(screen, picture, std::nullopt);
  ASSERT_TRUE(png);
  EXPECT_EQ(png.value(), (protocol::Image{"cG5n", "image/png", 30, 20, std::nullopt}));
  // Quality 0 is a given quality, not a missing one, so it selects JPEG.
  const auto jpeg = encode_screenshot(screen, picture, 0);
  EXPECT_EQ(jpeg.value().media_type, "image/jpeg");
  EXPECT_EQ(jpeg.value().data, "anBlZw==");
  ASSERT_EQ(screen.jpeg_requests().size(), 1u);
  // A screenshot asks for no scaling, unlike a frame.
  EXPECT_EQ(screen.jpeg_requests()[0].size, std::nullopt);
  screen.fail_encoding("Unspecified error (0x80004005)");
  EXPECT_EQ(encode_screenshot(screen, picture, std::nullopt).error().text(),
            "Unspecified error (0x80004005)");
}

TEST(JpegQualityFactor, RunsFromOneHundredthToOne) {
  // The factor is the quality divided by 100, held between 0.01 and 1: 0 is raised to 0.01 and 255
  // is cut to 1.
  EXPECT_FLOAT_EQ(jpeg_quality_factor(0), 0.01F);
  EXPECT_FLOAT_EQ(jpeg_quality_factor(1), 0.01F);
  EXPECT_FLOAT_EQ(jpeg_quality_factor(75), 0.75F);
  EXPECT_FLOAT_EQ(jpeg_quality_factor(100), 1.0F);
  EXPECT_FLOAT_EQ(jpeg_quality_factor(255), 1.0F);
}

TEST(EncodeFrame, ScalesDownToTheWidthOnly) {
  struct Case {
    std::uint32_t width, height, max_width;
    std::optional<Size> size;
  };
  // No size means the picture goes out unscaled, which holds for a width at or below the limit and
  // for a limit of 0. The height is rounded down, but not below 1: 3 * 1000 / 1001 gives 2, and 1
  // * 1000 / 3000 would give 0 and becomes 1.
  const Case cases[] = {
      {2560, 1440, 1280, Size{1280, 720}}, {1000, 500, 1280, std::nullopt}, {1000, 500, 1000, std::nullopt},
      {5000, 3000, 0, std::nullopt},       {3000, 1, 1000, Size{1000, 1}},  {1001, 3, 1000, Size{1000, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.max_width);
    EXPECT_EQ(frame_size(c.width, c.height, c.max_width), c.size);
  }
  FakeScreenCapture screen;
  screen.set_virtual_screen({0, 0, 2560, 1440});
  const auto picture = capture_area(screen, {0, 0, 2560, 1440}).value();
  const auto frame = encode_frame(screen, picture, 1280, 60);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame.value().width, 1280u);
  EXPECT_EQ(frame.value().height, 720u);
  EXPECT_EQ(frame.value().media_type, "image/jpeg");
  EXPECT_EQ(screen.jpeg_requests().back().size, (Size{1280, 720}));
  EXPECT_FLOAT_EQ(screen.jpeg_requests().back().quality, 0.6F);
}

}  // namespace
}  // namespace tav::desktop::capture
