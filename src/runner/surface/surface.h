// The operations of a test surface: one set that the dispatcher, the checkpoints and the step loop
// call for either kind of run. Each matches on the `Surface` and runs its browser side through the
// page layer (the run's current page) or its desktop side through the runner's desktop requests
// (desktop_requests.h), and both sides answer the same types with the same error kinds.
//
// Errors are `StepError`s: `Fail` when a condition was not met, `Error` when an operation failed or
// was used wrongly, `Stopped` when the run's control already holds the run's end. Errors of the
// page layer ("browser: …", "page script: …", "browser: the frame went away") and of the desktop
// requests ("desktop: …", the worker's own messages) pass through unchanged unless an operation
// says otherwise.
//
// Every wait is bounded by its caller's deadline, which never passes the run's, and polls with
// fixed pauses: 100 ms in the page layer, 150 ms on the desktop, the smaller of 150 ms and the time
// left for image templates; each pass looks before it compares the clock with the deadline, so a
// wait always looks once. Operations keep no state between calls; a caller that drops one at a wait
// abandons it, and whatever the page or the worker already did stays done.
//
// Threads: one step of a run is in flight at a time, so the operations of one run never overlap;
// the surface is borrowed for the call and must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/elements.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/image/png.h"
#include "runner/page/selectors.h"
#include "runner/surface/run_target.h"
#include "spec/objects/value_forms.h"

namespace tav::runner {

// The test's files by name, where image template selectors find their templates.
using TestFiles = std::map<std::string, spec::FileContent>;

// Where an image template was found in a screenshot of the surface.
struct ImageMatch {
  // The template's file name as the selector gives it.
  std::string name;
  // The similarity of the best match, as the template search answers it.
  double score = 0;
  // The match in screenshot pixels.
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Device pixels per page coordinate unit of the screenshot; 1 on the desktop. Divide screenshot
  // pixels by it to get page coordinates.
  double scale = 1;

  friend bool operator==(const ImageMatch&, const ImageMatch&) = default;
};

// What a selector designates on the surface: an element of the page (with its visible flag and the
// label of the child frame it lies in), an element the desktop worker found, or an image match.
// Nothing found is a separate answer (`std::nullopt`), never a variant with empty fields.
using Located = std::variant<ElementHandle, desktop::Element, ImageMatch>;

// The state `surface_wait_state` waits for.
enum class WantedState : std::uint8_t {
  Visible,  // found and visible (an image template: found)
  Present,  // found, visible or not (an image template: found); the script's "attached"
  Hidden,   // nothing found, or found and not visible (an image template: not found)
};

// "visible", "present", "hidden": how time-out messages name the state.
std::string_view wanted_state_name(WantedState state);

// The picture format of `surface_screenshot`: PNG without a quality, JPEG with one.
struct ScreenshotFormat {
  std::optional<std::uint32_t> jpeg_quality;

  static ScreenshotFormat png() { return {}; }
  static ScreenshotFormat jpeg(std::uint32_t quality) { return {quality}; }
};

// A table as `surface_read_table` reads it.
using TableData = desktop::TableData;

// The table and, for a page element inside a child frame, the label of that frame.
struct ReadTable {
  TableData table;
  std::optional<std::string> frame;
};

// The selector must fit the surface: on a page every form but a desktop one ("{selector} is a
// desktop selector; browser tests select by { role, name }, { text } or CSS"); on the desktop every
// form that converts into the worker's query, and image templates on either.
StepResult<void> check_selector_fits_surface(const Surface& surface, const ScriptSelector& selector);

// Looks once (never waits): the page element in the selector's frame, the worker's find answer, or
// for an image template the match in a PNG screenshot of the surface (the template file is read
// from `files` before any screenshot is taken; a template that is not on the screen is nothing
// found). The checkpoints' probe of a selector is this.
boost::asio::awaitable<StepResult<std::optional<Located>>> surface_locate(const Surface& surface,
                                                                          const ScriptSelector& selector,
                                                                          const TestFiles& files);

// Waits up to `deadline` until `selector` shows `state`: the thing found, or nothing (only for
// hidden). Fails at the deadline with "{selector} did not become {state} within {seconds}s" (a
// browser wait names the middle state "attached", a desktop or image-template wait "present"); ends
// with `Stopped` when the run's control answers expired at the start of a pass.
boost::asio::awaitable<StepResult<std::optional<Located>>> surface_wait_state(
    const Surface& surface, std::chrono::steady_clock::time_point deadline, const ScriptSelector& selector,
    WantedState state, const TestFiles& files);

// The JSON description of what `selector` located, for `find`, `waitFor` and the checkpoints:
// keys frame (child frames only), name, role, selector, tag, text, visible for a page element; the
// worker's fields for a desktop element; height, name, role, score, selector, tag, text, visible,
// width, x, y for an image match. A located thing of the other kind of surface is the `Error`
// "element of another target".
boost::asio::awaitable<StepResult<json::Value>> surface_element_info(const Surface& surface,
                                                                     const Located& located,
                                                                     const ScriptSelector& selector);

// The short pause after an input: on a page 50 ms and then as long as the page loads (`Stopped` at
// the run's end); on the desktop 250 ms.
boost::asio::awaitable<StepResult<void>> surface_settle(const Surface& surface);

// Clicks at (x, y): page coordinates on a page (a pointer move, then one press and one release per
// click carrying the click count), screen pixels passed to the worker on the desktop (`click_at`,
// or `click_at_button` for the right and middle buttons).
boost::asio::awaitable<StepResult<void>> surface_click_at(const Surface& surface, double x, double y,
                                                          std::uint32_t count, MouseButton button);

// The table that `selector` designates. On a page the element must become visible by `deadline`
// ("no visible element matches {selector}"); on the desktop the worker reads it and the deadline is
// not used. Image templates are refused.
boost::asio::awaitable<StepResult<ReadTable>> surface_read_table(const Surface& surface,
                                                                 std::chrono::steady_clock::time_point deadline,
                                                                 const ScriptSelector& selector);

// The text of the located element, or of the whole surface without one (a page's body text, the
// worker's text of the application). An image match, or an element of the other kind of surface, is
// the `Error` "element of another target".
boost::asio::awaitable<StepResult<std::string>> surface_read_text(const Surface& surface,
                                                                  const std::optional<Located>& located);

// The encoded picture of the whole surface: the page's visible viewport, or what the worker captures
// for the run's application.
boost::asio::awaitable<StepResult<std::vector<std::uint8_t>>> surface_screenshot(const Surface& surface,
                                                                                 ScreenshotFormat format);

// The decoded picture of what was located (a page element clipped at its place in the top-level
// page, a desktop element cropped from the worker's screenshot, an image match cropped from a
// screenshot), or of the whole surface without one.
boost::asio::awaitable<StepResult<RgbaImage>> surface_element_screenshot(const Surface& surface,
                                                                         const std::optional<Located>& located);

// Loads `url` (resolved against the page's current address) in the page and waits for the new
// document's load, bounded by the run's deadline. A host outside the test's hosts fails the run
// ("host guard: navigation to {host} is outside allowHosts") and answers `Stopped`; a same-document
// navigation answers at once. Desktop runs: "app.navigate is for browser tests".
boost::asio::awaitable<StepResult<void>> surface_navigate(const Surface& surface, std::string url);

// The accessibility tree of the page with its frames, or the worker's element tree.
boost::asio::awaitable<StepResult<json::Value>> surface_snapshot(const Surface& surface);

// Where the surface stands: { url, title } of the page (with pages and page when the run has more
// than one), or { app, title } of the desktop. Never fails: what cannot be read is left empty.
boost::asio::awaitable<json::Value> surface_location(const Surface& surface);

}  // namespace tav::runner
