// What the surface implementations share among their files: the two classes, the page of a page
// surface, the run's gate for the page layer's waits, the desktop side of each operation (through
// the runner's desktop requests), and the image-template work that both kinds do alike over their
// own screenshots.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "desktop/protocol/elements.h"
#include "runner/api/run_gate.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/page/page.h"
#include "runner/surface/run_surface.h"
#include "runner/surface/run_surfaces.h"

namespace tav::runner::surface {

class PageSurface final : public RunSurface {
 public:
  explicit PageSurface(PageParts parts) : parts_(std::move(parts)) {}

  api::EngineKind engine() const override { return api::EngineKind::Browser; }
  Op<std::optional<Located>> locate(const api::ScriptSelector& selector,
                                    const TestFiles& files) const override;
  Op<std::optional<Located>> wait_state(Deadline deadline, const api::ScriptSelector& selector,
                                        WantedState state, const TestFiles& files) const override;
  Op<ElementInfo> element_info(const Located& located, const api::ScriptSelector& selector) const override;
  Op<std::optional<std::string>> element_action(Deadline deadline, const api::ScriptSelector& selector,
                                                const input::ElementAction& action,
                                                const TestFiles& files) const override;
  Op<void> settle() const override;
  Op<void> click_at(double x, double y, std::uint32_t count, api::MouseButton button) const override;
  Op<ReadTable> read_table(Deadline deadline, const api::ScriptSelector& selector) const override;
  Op<api::ReceivedText> read_text(const std::optional<Located>& located) const override;
  Op<ValueReading> read_value(const Located& located, const ExpectedValue& expected) const override;
  Op<std::vector<std::uint8_t>> screenshot(ScreenshotFormat format) const override;
  Op<image::RgbaImage> element_screenshot(const std::optional<Located>& located) const override;
  Op<void> navigate(std::string url) const override;
  Op<std::string> current_url() const override;
  Op<json::Value> snapshot(page::SnapshotFor use) const override;
  boost::asio::awaitable<json::Value> location() const override;
  boost::asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t max_width,
                                                              int quality) const override;
  boost::asio::awaitable<Result<json::Value, desktop::protocol::Failure>> live_frame(
      std::uint32_t max_width, std::uint8_t jpeg_quality) const override;
  boost::asio::awaitable<std::optional<LivePlace>> live_place() const override;
  std::optional<PendingOp> oldest_pending() const override { return std::nullopt; }
  bool gone() const override;
  const PageParts* page_parts() const override { return &parts_; }

 private:
  PageParts parts_;
};

class DesktopSurface final : public RunSurface {
 public:
  explicit DesktopSurface(DesktopParts parts) : parts_(std::move(parts)) {}

  api::EngineKind engine() const override { return api::EngineKind::Desktop; }
  Op<std::optional<Located>> locate(const api::ScriptSelector& selector,
                                    const TestFiles& files) const override;
  Op<std::optional<Located>> wait_state(Deadline deadline, const api::ScriptSelector& selector,
                                        WantedState state, const TestFiles& files) const override;
  Op<ElementInfo> element_info(const Located& located, const api::ScriptSelector& selector) const override;
  Op<std::optional<std::string>> element_action(Deadline deadline, const api::ScriptSelector& selector,
                                                const input::ElementAction& action,
                                                const TestFiles& files) const override;
  Op<void> settle() const override;
  Op<void> click_at(double x, double y, std::uint32_t count, api::MouseButton button) const override;
  Op<ReadTable> read_table(Deadline deadline, const api::ScriptSelector& selector) const override;
  Op<api::ReceivedText> read_text(const std::optional<Located>& located) const override;
  Op<ValueReading> read_value(const Located& located, const ExpectedValue& expected) const override;
  Op<std::vector<std::uint8_t>> screenshot(ScreenshotFormat format) const override;
  Op<image::RgbaImage> element_screenshot(const std::optional<Located>& located) const override;
  Op<void> navigate(std::string url) const override;
  Op<std::string> current_url() const override;
  Op<json::Value> snapshot(page::SnapshotFor use) const override;
  boost::asio::awaitable<json::Value> location() const override;
  boost::asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t max_width,
                                                              int quality) const override;
  boost::asio::awaitable<Result<json::Value, desktop::protocol::Failure>> live_frame(
      std::uint32_t max_width, std::uint8_t jpeg_quality) const override;
  boost::asio::awaitable<std::optional<LivePlace>> live_place() const override { co_return std::nullopt; }
  std::optional<PendingOp> oldest_pending() const override;
  bool gone() const override;
  const DesktopRun* desktop_run() const override { return parts_.run.get(); }

 private:
  DesktopParts parts_;
};

namespace surface_parts {

// The page that the run's steps work on: the current page of the run's list, closed or not (a
// closed page answers its own "page <n> closed" failures).
api::StepResult<std::shared_ptr<page::Page>> current_page(const PageParts& parts);

// The run's control as the page layer's waits see it; a surface without a control never expires.
api::RunGate gate(const PageParts& parts);

// "element of another target".
api::StepError other_target();

// The picture bytes of a "Page.captureScreenshot" answer ("data" in base64; none decodes to no
// bytes); "screenshot: <fault>" when the text is not base64.
api::StepResult<std::vector<std::uint8_t>> screenshot_bytes(const json::Value& answer);

// The image-template side of the operations, the same on either kind of surface: it works on the
// surface's own PNG screenshots. `scale` is the device scale of those screenshots.
boost::asio::awaitable<api::StepResult<std::optional<Located>>> locate_image(const RunSurface& surface,
                                                                             const api::ImageTemplate& image,
                                                                             const TestFiles& files);
// Each pass of the wait asks `expired` first: a cancelled run must not go on taking screenshots
// until its deadline. `clock` is the run's, which the deadline is read from.
boost::asio::awaitable<api::StepResult<std::optional<Located>>> wait_image(
    const RunSurface& surface, std::function<bool()> expired, const time::Clock& clock,
    RunSurface::Deadline deadline, const api::ScriptSelector& selector, WantedState state,
    const TestFiles& files);
json::Value describe_image(const ImageMatch& match, const api::ScriptSelector& selector);
// The whole surface decoded, or the image match cropped out of it.
boost::asio::awaitable<api::StepResult<image::RgbaImage>> whole_surface(const RunSurface& surface);
boost::asio::awaitable<api::StepResult<image::RgbaImage>> image_match_picture(const RunSurface& surface,
                                                                              const ImageMatch& match);
// An action on an image match: a click at its middle, or (pages only) a hover there.
boost::asio::awaitable<api::StepResult<std::optional<std::string>>> act_on_image(
    RunSurface::Deadline deadline, const RunSurface& surface, const api::ScriptSelector& selector,
    const input::ElementAction& action, const TestFiles& files);

// The desktop side, one function per request the operations make.
bool desktop_expired(const DesktopParts& parts);
// The clock of the desktop run, which its waits read and sleep on; the system's for a worker that no
// run has prepared.
const time::Clock& desktop_clock(const DesktopParts& parts);
boost::asio::awaitable<api::StepResult<std::optional<desktop::protocol::Element>>> desktop_find(
    const DesktopParts& parts, const api::ScriptSelector& selector);
boost::asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> desktop_picture(
    const DesktopParts& parts, std::optional<std::uint32_t> jpeg_quality);
boost::asio::awaitable<api::StepResult<std::vector<desktop::protocol::Window>>> desktop_window_list(
    const DesktopParts& parts);
json::Value desktop_description(const desktop::protocol::Element& element,
                                const api::ScriptSelector& selector);
boost::asio::awaitable<api::StepResult<std::string>> desktop_text(
    const DesktopParts& parts, const std::optional<desktop::protocol::Element>& element);
boost::asio::awaitable<api::StepResult<TableData>> desktop_table(const DesktopParts& parts,
                                                                 const api::ScriptSelector& selector);
boost::asio::awaitable<api::StepResult<void>> desktop_click_at(const DesktopParts& parts, double x, double y,
                                                               std::uint32_t count, api::MouseButton button);
boost::asio::awaitable<api::StepResult<json::Value>> desktop_tree(const DesktopParts& parts);
std::string desktop_app(const DesktopParts& parts);

}  // namespace surface_parts
}  // namespace tav::runner::surface
