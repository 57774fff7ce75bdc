// The run's surface: the one interface through which the dispatcher, the checkpoints, the step loop
// and the live views act on the run's target, whichever kind it is. The page implementation works
// on the run's current page through the page layer, the desktop implementation on the worker
// through the runner's desktop requests (desktop_requests.h); both answer the same types with the
// same error kinds (run_surfaces.h makes them).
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
// Threads: one step of a run is in flight at a time, so the step operations of one run never
// overlap; the live operations may run beside them on other threads. A surface holds only shared
// handles and plain values, so it may outlive its target: once the page closed or the worker ended,
// operations fail the way those parts fail once they are gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/json/value.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/response.h"
#include "runner/api/engine_kind.h"
#include "runner/api/evidence_text.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/image/png.h"
#include "runner/input/element_actions.h"
#include "runner/page/page_snapshot.h"
#include "runner/page/selectors.h"
#include "runner/surface/value_check.h"
#include "spec/objects/value_forms.h"

namespace tav::runner::surface {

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
using Located = std::variant<page::ElementHandle, desktop::protocol::Element, ImageMatch>;

// The state `RunSurface::wait_state` waits for.
enum class WantedState : std::uint8_t {
  Visible,  // found and visible (an image template: found)
  Present,  // found, visible or not (an image template: found); the script's "attached"
  Hidden,   // nothing found, or found and not visible (an image template: not found)
};

// "visible", "present", "hidden": how time-out messages name the state.
std::string_view wanted_state_name(WantedState state);

// The picture format of `RunSurface::screenshot`: PNG without a quality, JPEG with one.
struct ScreenshotFormat {
  std::optional<std::uint32_t> jpeg_quality;

  static ScreenshotFormat png() { return {}; }
  static ScreenshotFormat jpeg(std::uint32_t quality) { return {quality}; }
};

// A table as `RunSurface::read_table` reads it.
using TableData = desktop::protocol::TableData;

// The table and, for a page element inside a child frame, the label of that frame.
struct ReadTable {
  TableData table;
  std::optional<std::string> frame;
};

// What `RunSurface::element_info` answers: the description, and how its "text" ended (a page cuts
// an element's text at 200 characters before any mask sees it).
struct ElementInfo {
  json::Value description;
  api::TextEnd text_end = api::TextEnd::Whole;
};

// Where a browser run's current page stands, for the live views.
struct LivePlace {
  std::string url;
  std::uint32_t page = 0;   // the current page's index, from 0
  std::uint32_t pages = 0;  // the run's pages that are not closed
};

// The desktop request that has waited longest for its answer.
struct PendingOp {
  std::string op;
  std::chrono::nanoseconds waited{};
};

// The characters of a page's title that `location` reads, cut in the page as its other texts are:
// a page may set a title of many megabytes, and where it is kept it is cut shorter still.
inline constexpr std::size_t kTitleReadChars = 65536;

struct PageParts;
struct DesktopRun;

class RunSurface {
 public:
  template <typename T>
  using Op = boost::asio::awaitable<api::StepResult<T>>;
  using Deadline = std::chrono::steady_clock::time_point;

  RunSurface() = default;
  RunSurface(const RunSurface&) = delete;
  RunSurface& operator=(const RunSurface&) = delete;
  virtual ~RunSurface() = default;

  virtual api::EngineKind engine() const = 0;
  bool is_browser() const { return engine() == api::EngineKind::Browser; }

  // The selector must fit the surface: on a page every form but a desktop one ("{selector} is a
  // desktop selector; browser tests select by { role, name }, { text } or CSS"); on the desktop
  // every form that converts into the worker's query, and image templates on either.
  api::StepResult<void> check_selector(const api::ScriptSelector& selector) const;

  // Looks once (never waits): the page element in the selector's frame, the worker's find answer,
  // or for an image template the match in a PNG screenshot of the surface (the template file is
  // read from `files` before any screenshot is taken; a template that is not on the screen is
  // nothing found). The checkpoints' probe of a selector is this.
  virtual Op<std::optional<Located>> locate(const api::ScriptSelector& selector,
                                            const TestFiles& files) const = 0;

  // Waits up to `deadline` until `selector` shows `state`: the thing found, or nothing (only for
  // hidden). Fails at the deadline with "{selector} did not become {state} within {seconds}s" (a
  // browser wait names the middle state "attached", a desktop or image-template wait "present");
  // ends with `Stopped` when the run's control answers expired at the start of a pass.
  virtual Op<std::optional<Located>> wait_state(Deadline deadline, const api::ScriptSelector& selector,
                                                WantedState state, const TestFiles& files) const = 0;

  // The JSON description of what `selector` located, for `find`, `waitFor` and the checkpoints:
  // keys frame (child frames only), name, role, selector, tag, text, visible for a page element;
  // the worker's fields for a desktop element; height, name, role, score, selector, tag, text,
  // visible, width, x, y for an image match. A located thing of the other kind of surface is the
  // `Error` "element of another target". Unmasked: the script is given it masked
  // (calls/element_answer.h).
  virtual Op<ElementInfo> element_info(const Located& located, const api::ScriptSelector& selector) const = 0;

  // Carries out `action` on what `selector` designates once it is ready for it, by `deadline`;
  // answers the frame a page element lay in, when it lay in a child frame.
  virtual Op<std::optional<std::string>> element_action(Deadline deadline,
                                                        const api::ScriptSelector& selector,
                                                        const input::ElementAction& action,
                                                        const TestFiles& files) const = 0;

  // The short pause after an input: on a page 50 ms and then as long as the page loads (`Stopped`
  // at the run's end); on the desktop 250 ms.
  virtual Op<void> settle() const = 0;

  // Clicks at (x, y): page coordinates on a page (a pointer move, then one press and one release
  // per click carrying the click count), screen pixels passed to the worker on the desktop
  // (`click_at`, or `click_at_button` for the right and middle buttons).
  virtual Op<void> click_at(double x, double y, std::uint32_t count, api::MouseButton button) const = 0;

  // The table that `selector` designates. On a page the element must become visible by `deadline`
  // ("no visible element matches {selector}"); on the desktop the worker reads it and the deadline
  // is not used. Image templates are refused.
  virtual Op<ReadTable> read_table(Deadline deadline, const api::ScriptSelector& selector) const = 0;

  // The text of the located element, or of the whole surface without one (a page's body text, the
  // worker's text of the application), cut where the page cut it (an element's text that is not a
  // field's value, at 65536 characters). An image match, or an element of the other kind of
  // surface, is the `Error` "element of another target".
  virtual Op<api::ReceivedText> read_text(const std::optional<Located>& located) const = 0;

  // The value of what was located, as `expectValue` compares it; `Error` "element of another
  // target" for anything but an element of this surface; a `Fail` is a reading to try again.
  virtual Op<ValueReading> read_value(const Located& located, const ExpectedValue& expected) const = 0;

  // The encoded picture of the whole surface: the page's visible viewport, or what the worker
  // captures for the run's application.
  virtual Op<std::vector<std::uint8_t>> screenshot(ScreenshotFormat format) const = 0;

  // The decoded picture of what was located (a page element clipped at its place in the top-level
  // page, a desktop element cropped from the worker's screenshot, an image match cropped from a
  // screenshot), or of the whole surface without one.
  virtual Op<image::RgbaImage> element_screenshot(const std::optional<Located>& located) const = 0;

  // Loads `url` (resolved against the page's current address) in the page and waits for the new
  // document's load, bounded by the run's deadline. A host outside the test's hosts fails the run
  // ("host guard: navigation to {host} is outside allowHosts") and answers `Stopped`; a
  // same-document navigation answers at once. Desktop runs: "app.navigate is for browser tests".
  virtual Op<void> navigate(std::string url) const = 0;

  // The current page's address; desktop runs: "app.expectUrl is for browser tests".
  virtual Op<std::string> current_url() const = 0;

  // The accessibility tree of the page with its frames, masked as `use` reads it
  // (runner/page/page_snapshot.h), or the worker's element tree.
  virtual Op<json::Value> snapshot(page::SnapshotFor use) const = 0;

  // Where the surface stands: { url, title } of the page (with pages and page when the run has
  // more than one; the title's first `kTitleReadChars` characters), or { app, title } of the desktop.
  // Never fails: what cannot be read is left empty.
  virtual boost::asio::awaitable<json::Value> location() const = 0;

  // The live view's picture of a page: a JPEG of the current page at most `max_width` pixels wide;
  // the failure's text ("no page is open", a DevTools failure) otherwise. Desktop runs answer
  // their pictures through `live_frame`.
  virtual boost::asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t max_width,
                                                                      int quality) const = 0;

  // The live view's picture of the desktop: the worker's answer to a "frame" request, waited for
  // without a limit of its own. The worker's own failures keep their kind; the client's failures
  // (a stopped worker) are of kind `Error`. Page runs answer an `Error`.
  virtual boost::asio::awaitable<Result<json::Value, desktop::protocol::Failure>> live_frame(
      std::uint32_t max_width, std::uint8_t jpeg_quality) const = 0;

  // The live view's place of a page run's current page; none when there is no current page, the
  // browser does not answer, or the run is a desktop run.
  virtual boost::asio::awaitable<std::optional<LivePlace>> live_place() const = 0;

  // The desktop request that has waited longest, read under the client's own lock; none on a page.
  virtual std::optional<PendingOp> oldest_pending() const = 0;

  // Whether the target has gone under the run: the current page is closed or crashed, or its
  // browser's connection closed; or the desktop worker stopped. Reads atomic flags and the page
  // list only; never waits.
  virtual bool gone() const = 0;

  // The handles of a page run, for the steps that only a browser has; none on the desktop.
  virtual const PageParts* page_parts() const { return nullptr; }
  // The run's hold on the desktop, for the steps that only the desktop has; none on a page or on a
  // worker that no run has prepared.
  virtual const DesktopRun* desktop_run() const { return nullptr; }
};

}  // namespace tav::runner::surface
