// Pictures of the surface: the whole surface as encoded bytes, and what a selector located as a
// decoded picture for the image checkpoint.
#include <algorithm>
#include <utility>

#include "base/json/members.h"
#include "runner/image/compare.h"
#include "runner/input/frame_points.h"
#include "runner/page/element_scripts.h"
#include "runner/page/page_commands.h"
#include "runner/surface/internal/surface_parts.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::surface {

namespace asio = boost::asio;

namespace {

// A picture that cannot be decoded is an error of the step, in contrast to a crop that does not
// work out, which is a fail.
api::StepResult<image::RgbaImage> decoded(const std::vector<std::uint8_t>& bytes) {
  auto picture = image::decode_png(bytes);
  if (!picture) return api::StepError::error("screenshot: " + picture.error().text());
  return std::move(picture).value();
}

// Reports a fail because the picture itself was good and only the region taken from it did not
// suit.
api::StepResult<image::RgbaImage> cropped(const image::RgbaImage& picture, image::PixelRect region) {
  auto crop = image::crop_image(picture, region);
  if (!crop) return api::StepError::fail(crop.error().text());
  return std::move(crop).value();
}

// The element clipped at its place in the top-level page: its box is measured in its own frame, so
// an element of a child frame has its corner carried out to the page's viewport first.
asio::awaitable<api::StepResult<image::RgbaImage>> page_element_picture(const page::Page& page,
                                                                        const page::ElementHandle& element) {
  (void)co_await input::scroll_into_view(page, element);
  // Measured after the scroll, since scrolling moves the box. The scroll's own outcome is dropped:
  // an element that has no box is reported just below.
  auto box = co_await page::element_call(page, element, page::page_functions::kElementBox);
  if (!box) co_return std::move(box).error();
  const auto& measured = box.value();
  // A missing x is the sign that the element has no box at all; the other three members merely
  // default to 0.
  auto x = measured.is_object() ? json::number_member(measured, "x") : std::nullopt;
  if (!x) co_return api::StepError::fail("element has no visible bounding box");
  auto y = json::number_member(measured, "y").value_or(0);
  const auto width = json::number_member(measured, "width").value_or(0);
  const auto height = json::number_member(measured, "height").value_or(0);
  // Also catches a width or height that was missing from the answer, as both have become 0 by now.
  if (width <= 0 || height <= 0) co_return api::StepError::fail("element has zero bounding box");
  if (element.frame_label) {
    // Carries the corner from the frame's own coordinates out to the top-level viewport. Anything
    // but a point in the answer means that the place cannot be reached through the frame any more.
    auto moved = co_await input::point_in_element(page, element, *x, y, false);
    const auto* point = moved ? std::get_if<input::ActionablePoint>(&moved.value()) : nullptr;
    if (point == nullptr) co_return api::StepError::fail("element frame is no longer visible");
    x = point->x;
    y = point->y;
  }
  // A corner left of or above the origin is moved onto it: an x of -5 becomes 0.
  json::Value clip{
      {"x", std::max(*x, 0.0)}, {"y", std::max(y, 0.0)}, {"width", width}, {"height", height}, {"scale", 1}};
  json::Value params{{"format", "png"}, {"clip", std::move(clip)}};
  TAV_CO_TRY(auto answer, co_await page::page_call(page, "Page.captureScreenshot", std::move(params)));
  auto bytes = surface_parts::screenshot_bytes(answer);
  if (!bytes) co_return std::move(bytes).error();
  co_return decoded(bytes.value());
}

// The element cropped out of the worker's picture, which shows the window the element lies in: its
// screen bounds are taken relative to that window's corner.
asio::awaitable<api::StepResult<image::RgbaImage>> desktop_element_picture(
    const DesktopParts& surface, const desktop::protocol::Element& element) {
  // Without a JPEG quality the worker's picture comes as PNG, the format that `decoded` reads.
  TAV_CO_TRY(auto bytes, co_await surface_parts::desktop_picture(surface, std::nullopt));
  auto picture = decoded(bytes);
  if (!picture) co_return std::move(picture).error();
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  // If the list cannot be read or is empty, the origin stays at 0, 0 and the element's screen
  // bounds are used as they are.
  if (const auto windows = co_await surface_parts::desktop_window_list(surface);
      windows && !windows.value().empty()) {
    const auto& list = windows.value();
    const auto same = std::find_if(list.begin(), list.end(), [&](const desktop::protocol::Window& window) {
      return window.title == element.window;
    });
    // The window is matched by its title; when none has the element's window title, the first of
    // the list serves as the origin.
    const auto& origin = same != list.end() ? *same : list.front();
    origin_x = origin.bounds.x;
    origin_y = origin.bounds.y;
  }
  // Clamps before the conversion to unsigned, where -3 would otherwise turn into 4294967293.
  const auto at_least_0 = [](std::int64_t value) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(value, 0));
  };
  // An element at screen x 130 in a window whose corner is at 100 starts at pixel 30 of the
  // picture.
  const image::PixelRect region{at_least_0(static_cast<std::int32_t>(element.bounds.x - origin_x)),
                                at_least_0(static_cast<std::int32_t>(element.bounds.y - origin_y)),
                                at_least_0(element.bounds.width), at_least_0(element.bounds.height)};
  co_return cropped(picture.value(), region);
}

}  // namespace

namespace surface_parts {

// Asks for PNG, which loses nothing and so suits a comparison of images.
asio::awaitable<api::StepResult<image::RgbaImage>> whole_surface(const RunSurface& surface) {
  TAV_CO_TRY(auto bytes, co_await surface.screenshot(ScreenshotFormat::png()));
  co_return decoded(bytes);
}

// Takes a new picture instead of the one the match was found in, so it shows what is at that place
// now. The match's numbers are already screenshot pixels and need no scaling.
asio::awaitable<api::StepResult<image::RgbaImage>> image_match_picture(const RunSurface& surface,
                                                                       const ImageMatch& match) {
  TAV_CO_TRY(auto picture, co_await whole_surface(surface));
  co_return cropped(picture, image::PixelRect{match.x, match.y, match.width, match.height});
}

}  // namespace surface_parts

asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> DesktopSurface::screenshot(
    ScreenshotFormat format) const {
  std::optional<std::uint32_t> quality;
  // A quality above 100 is lowered to 100 before it goes to the worker; with no quality the
  // request is for a PNG.
  if (format.jpeg_quality) quality = std::min<std::uint32_t>(*format.jpeg_quality, 100);
  co_return co_await surface_parts::desktop_picture(parts_, quality);
}

asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> PageSurface::screenshot(
    ScreenshotFormat format) const {
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  json::Value params{{"format", "png"}};
  // Replaces the parameters as a whole, because only the JPEG form carries a quality.
  if (format.jpeg_quality) params = json::Value{{"format", "jpeg"}, {"quality", *format.jpeg_quality}};
  TAV_CO_TRY(auto answer,
             co_await page::page_call(*page.value(), "Page.captureScreenshot", std::move(params)));
  co_return surface_parts::screenshot_bytes(answer);
}

// Without a located element the whole surface is the picture. A template match is cropped from a
// new screenshot, whereas an element is clipped by the browser during the capture.
asio::awaitable<api::StepResult<image::RgbaImage>> PageSurface::element_screenshot(
    const std::optional<Located>& located) const {
  if (!located) co_return co_await surface_parts::whole_surface(*this);
  if (const auto* match = std::get_if<ImageMatch>(&*located)) {
    co_return co_await surface_parts::image_match_picture(*this, *match);
  }
  const auto* element = std::get_if<page::ElementHandle>(&*located);
  if (element == nullptr) co_return surface_parts::other_target();
  auto page = surface_parts::current_page(parts_);
  if (!page) co_return std::move(page).error();
  co_return co_await page_element_picture(*page.value(), *element);
}

// Makes the same choice as the page's method, but an element is cut here out of the worker's
// picture, not by the target.
asio::awaitable<api::StepResult<image::RgbaImage>> DesktopSurface::element_screenshot(
    const std::optional<Located>& located) const {
  if (!located) co_return co_await surface_parts::whole_surface(*this);
  if (const auto* match = std::get_if<ImageMatch>(&*located)) {
    co_return co_await surface_parts::image_match_picture(*this, *match);
  }
  const auto* element = std::get_if<desktop::protocol::Element>(&*located);
  if (element == nullptr) co_return surface_parts::other_target();
  co_return co_await desktop_element_picture(parts_, *element);
}

}  // namespace tav::runner::surface
