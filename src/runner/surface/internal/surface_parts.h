// What the surface operations share among their files: the page of a browser surface, the run's
// gate for the page layer's waits, and the desktop side of each operation, which goes through the
// runner's desktop requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "desktop/protocol/elements.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/page/page.h"
#include "runner/page/run_gate.h"
#include "runner/surface/run_target.h"
#include "runner/surface/surface.h"

namespace tav::runner::surface_parts {

// The page that the run's steps work on: the current page of the run's list, closed or not (a
// closed page answers its own "page <n> closed" failures).
StepResult<std::shared_ptr<Page>> current_page(const BrowserSurface& surface);

// The run's control as the page layer's waits see it; a surface without a control never expires.
RunGate gate(const BrowserSurface& surface);

// "element of another target".
StepError other_target();

// The picture bytes of a "Page.captureScreenshot" answer ("data" in base64; none decodes to no
// bytes); "screenshot: <fault>" when the text is not base64.
StepResult<std::vector<std::uint8_t>> screenshot_bytes(const json::Value& answer);

// The desktop side, one function per request the operations make.
bool desktop_expired(const DesktopSurface& surface);
boost::asio::awaitable<StepResult<std::optional<desktop::Element>>> desktop_find(const DesktopSurface& surface,
                                                                                const ScriptSelector& selector);
boost::asio::awaitable<StepResult<std::vector<std::uint8_t>>> desktop_picture(const DesktopSurface& surface,
                                                                             std::optional<std::uint32_t> jpeg_quality);
boost::asio::awaitable<StepResult<std::vector<desktop::Window>>> desktop_window_list(const DesktopSurface& surface);
json::Value desktop_description(const desktop::Element& element, const ScriptSelector& selector);
boost::asio::awaitable<StepResult<std::string>> desktop_text(const DesktopSurface& surface,
                                                             const std::optional<desktop::Element>& element);
boost::asio::awaitable<StepResult<TableData>> desktop_table(const DesktopSurface& surface,
                                                            const ScriptSelector& selector);
boost::asio::awaitable<StepResult<void>> desktop_click_at(const DesktopSurface& surface, double x, double y,
                                                          std::uint32_t count, MouseButton button);
boost::asio::awaitable<StepResult<json::Value>> desktop_tree(const DesktopSurface& surface);
std::string desktop_app(const DesktopSurface& surface);

}  // namespace tav::runner::surface_parts
