// The worker's hands and eyes, as the op dispatcher reaches them: the UI Automation element layer,
// SAP GUI scripting, screen capture with text recognition, synthetic input and the desktop
// cleanup with the app's job. Each is a narrow interface written from what the dispatcher asks of
// it; the adapters over the layer libraries (layer_adapters.h) stand beside the worker and are
// chosen when the worker starts.
//
// Every call runs on the worker's request thread, one request at a time. Element ids are the
// handles `find` issued: ids with bit 31 set belong to the SAP layer, all others to the element
// layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/cleanup/app_jobs.h"
#include "desktop/client/point_click.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/cleaned.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/node.h"
#include "desktop/protocol/query.h"
#include "desktop/protocol/readiness.h"
#include "desktop/protocol/response.h"
#include "desktop/protocol/session.h"
#include "platform/app_jobs.h"
#include "platform/screen_capture.h"
#include "platform/worker_desktop.h"

namespace tav::desktop {

template <typename T>
using WorkerOutcome = DesktopOutcome<T>;

// A raw picture of an area of the virtual screen.
using ScreenImage = platform::ScreenImage;

// What the layers may ask of the open app while they act: its window to act on and bringing a
// window of it to the front (the worker's app control).
class AppAccess {
 public:
  virtual ~AppAccess() = default;
  virtual WorkerOutcome<platform::TopWindow> target_window() = 0;
  virtual WorkerOutcome<void> focus_app_window(platform::WindowId window) = 0;
};

// The element layer acts through the worker's own window and input services, which it is given
// when the worker starts; its calls therefore take no app access of their own.
class ElementLayer {
 public:
  virtual ~ElementLayer() = default;
  // Forgets every element handle (their references are released).
  virtual void clear() = 0;
  // Whether the window shows content to UI Automation (more than two elements below it).
  virtual bool window_has_content(platform::WindowId window) = 0;
  // The first element of `windows` (searched in order) that the query finds; none when nothing
  // matched.
  virtual WorkerOutcome<std::optional<Element>> find_element(const std::vector<platform::TopWindow>& windows,
                                                             const Query& query) = 0;
  // A handle for the words recognised at `box` of `window`, the element named by them.
  virtual WorkerOutcome<Element> ocr_text_element(const platform::TopWindow& window, const Rect& box,
                                                  const std::string& words) = 0;
  // The method text of how the click or fill was made.
  virtual WorkerOutcome<std::string> click_element(std::uint32_t element, std::uint32_t count,
                                                   MouseButton button) = 0;
  virtual WorkerOutcome<std::string> fill_element(std::uint32_t element, const std::string& value) = 0;
  virtual WorkerOutcome<ScreenPoint> click_point(std::uint32_t element) = 0;
  // The top-level window the element was found in.
  virtual WorkerOutcome<platform::WindowId> handle_window(std::uint32_t element) = 0;
  virtual WorkerOutcome<Rect> element_rect(std::uint32_t element) = 0;
  virtual WorkerOutcome<Acted> check_element(std::uint32_t element, bool checked, bool click) = 0;
  virtual WorkerOutcome<Acted> scroll_element(std::optional<std::uint32_t> element, double x, double y) = 0;
  virtual WorkerOutcome<Acted> select_options(std::uint32_t element,
                                              const std::vector<std::string>& options) = 0;
  virtual WorkerOutcome<Readiness> element_readiness(std::uint32_t element, const Need& need) = 0;
  // The window that lies over the element's centre; none when none is found.
  virtual std::optional<platform::WindowId> covering_window(std::uint32_t element) = 0;
  virtual WorkerOutcome<Node> snapshot_windows(const std::vector<platform::TopWindow>& windows,
                                               const std::string& root_name) = 0;
  virtual WorkerOutcome<TableData> read_table(const std::vector<platform::TopWindow>& windows,
                                              const Query& query) = 0;
  // Presses the control that `query` finds in `window`; false when it found none.
  virtual WorkerOutcome<bool> press_in_window(platform::WindowId window, const Query& query) = 0;
};

class SapLayer {
 public:
  virtual ~SapLayer() = default;
  // Forgets every SAP element handle and starts their counter again.
  virtual void clear() = 0;
  // None when SAP GUI scripting does not apply (no scripting session); else the search's outcome.
  virtual std::optional<WorkerOutcome<std::optional<Element>>> find(const Query& query) = 0;
  virtual WorkerOutcome<Rect> element_rect(std::uint32_t element) = 0;
  virtual WorkerOutcome<std::string> click(AppAccess& app, std::uint32_t element, std::uint32_t count,
                                           MouseButton button) = 0;
  virtual WorkerOutcome<std::string> set_text(AppAccess& app, std::uint32_t element,
                                              const std::string& text) = 0;
  virtual WorkerOutcome<Acted> set_checked(std::uint32_t element, bool checked, bool click) = 0;
  virtual WorkerOutcome<Acted> select_options(std::uint32_t element,
                                              const std::vector<std::string>& options) = 0;
  virtual WorkerOutcome<Readiness> probe_ready(std::uint32_t element, const Need& need) = 0;
  // None: the element has no text of its own (the dispatcher recognises it instead).
  virtual WorkerOutcome<std::optional<std::string>> element_text(std::uint32_t element) = 0;
  virtual std::optional<std::string> screen_text() = 0;
  virtual std::optional<TableData> read_table(const Query& query) = 0;
  virtual std::optional<Node> snapshot_root(const std::string& title) = 0;
};

// Words recognised on screen: as the recogniser read them, joined by single blanks, and where.
struct FoundText {
  std::string words;
  Rect box;
};

class CaptureLayer {
 public:
  virtual ~CaptureLayer() = default;
  virtual WorkerOutcome<ScreenImage> capture_window(const platform::TopWindow& window) = 0;
  virtual WorkerOutcome<ScreenImage> crop(const ScreenImage& image, const Rect& area) = 0;
  // PNG without a quality, JPEG of that quality with one.
  virtual WorkerOutcome<Image> encode_screenshot(const ScreenImage& image,
                                                 std::optional<std::uint8_t> jpeg_quality) = 0;
  virtual WorkerOutcome<Image> encode_frame(const ScreenImage& image, std::uint32_t max_width,
                                            std::uint8_t jpeg_quality) = 0;
  // The shortest run of recognised words that holds `text`, with its screen rectangle; none when no
  // line holds it.
  virtual WorkerOutcome<std::optional<FoundText>> ocr_find_text(const ScreenImage& image,
                                                                const std::string& text) = 0;
  virtual WorkerOutcome<std::string> ocr_read_text(const ScreenImage& image) = 0;
};

class InputLayer {
 public:
  virtual ~InputLayer() = default;
  virtual WorkerOutcome<void> click_at(ScreenPoint point, std::uint32_t count, MouseButton button) = 0;
  // One left click with "Shift" or "Control" held.
  virtual WorkerOutcome<void> modifier_click(ScreenPoint point, const std::string& modifier) = 0;
  virtual WorkerOutcome<void> move_mouse_to(ScreenPoint point) = 0;
  virtual WorkerOutcome<void> drag_mouse(ScreenPoint from, ScreenPoint to) = 0;
  virtual WorkerOutcome<void> wheel_at(ScreenPoint point, std::int32_t horizontal, std::int32_t vertical) = 0;
  virtual WorkerOutcome<void> press_keys(const std::string& chord) = 0;
  virtual WorkerOutcome<void> type_text(const std::string& text) = 0;
};

// The desktop cleanup, and the job object that holds the open app (whose ended processes the next
// cleanup reports).
class CleanupLayer {
 public:
  virtual ~CleanupLayer() = default;
  // `usable` is the session's state now: input steps are skipped on a locked or secure desktop.
  virtual WorkerOutcome<Cleaned> clean_desktop(std::optional<std::int64_t> since_ms,
                                               const std::vector<std::string>& spare, Usable usable) = 0;
  // Starts the app's program in a new job (ending the previous one); its process id, or the
  // system's text of why it did not start.
  virtual Result<std::uint32_t> start_app(const platform::JobCommand& command) = 0;
  // Puts a running app (a packaged one, started by the system) into a new job.
  virtual void adopt_app(std::uint32_t pid) = 0;
  // Ends the app's job and what it started, keeping `keep` (the app's main process, which
  // closing the app ends by itself).
  virtual void end_app_job(const std::optional<KeptProcess>& keep) = 0;
  // Switches the newly opened app's window to the session's default keyboard layout once a
  // cleanup has run (and says so on the standard error).
  virtual void align_app_layout(platform::WindowId window) = 0;
};

// The layers of one worker.
struct WorkerLayers {
  ElementLayer& elements;
  SapLayer& sap;
  CaptureLayer& capture;
  InputLayer& input;
  CleanupLayer& cleanup;
};

}  // namespace tav::desktop
