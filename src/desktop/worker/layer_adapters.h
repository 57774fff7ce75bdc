// The worker's layers over the layer libraries: synthetic input over an input device, capture and
// text recognition over the screen and the recogniser, the cleanup and the app's job over the
// session's processes, desktop and jobs, the element layer over a UI Automation client, and SAP GUI
// scripting over the scripting access. `WorkerDesk` is what the element layer asks of the worker
// (window facts, focus, input, the clock).
//
// `run_worker` puts them over this system's facilities (each answers its own "not available on
// this system" where a facility is missing).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cleanup/cleanup_state.h"
#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/sap/sap_handles.h"
#include "desktop/worker/layers.h"
#include "desktop/worker/signals.h"
#include "platform/app_jobs.h"
#include "platform/cleanup_desktop.h"
#include "platform/input_device.h"
#include "platform/processes.h"
#include "platform/sap_scripting.h"
#include "platform/screen_capture.h"
#include "platform/text_recognizer.h"
#include "platform/worker_desktop.h"

namespace tav::desktop {

// Keeps nothing but a reference to the device, so the device must outlive the adapter.
class InputAdapter final : public InputLayer {
 public:
  explicit InputAdapter(platform::InputDevice& device) : device_(device) {}

  WorkerOutcome<void> click_at(ScreenPoint point, std::uint32_t count, MouseButton button) override;
  WorkerOutcome<void> modifier_click(ScreenPoint point, const std::string& modifier) override;
  WorkerOutcome<void> move_mouse_to(ScreenPoint point) override;
  WorkerOutcome<void> drag_mouse(ScreenPoint from, ScreenPoint to) override;
  WorkerOutcome<void> wheel_at(ScreenPoint point, std::int32_t horizontal, std::int32_t vertical) override;
  WorkerOutcome<void> press_keys(const std::string& chord) override;
  WorkerOutcome<void> type_text(const std::string& text) override;

 private:
  platform::InputDevice& device_;
};

// Both facilities are borrowed and must outlive the adapter. No picture is kept between calls: the
// caller holds the one that `capture_window` returned and passes it on to be cropped, encoded or
// read.
class CaptureAdapter final : public CaptureLayer {
 public:
  CaptureAdapter(platform::ScreenCapture& screen, platform::TextRecognizer& recognizer)
      : screen_(screen), recognizer_(recognizer) {}

  WorkerOutcome<ScreenImage> capture_window(const platform::TopWindow& window) override;
  WorkerOutcome<ScreenImage> crop(const ScreenImage& image, const Rect& area) override;
  WorkerOutcome<Image> encode_screenshot(const ScreenImage& image,
                                         std::optional<std::uint8_t> jpeg_quality) override;
  WorkerOutcome<Image> encode_frame(const ScreenImage& image, std::uint32_t max_width,
                                    std::uint8_t jpeg_quality) override;
  // Text that is not found is a success holding none, while a recognition that could not be made
  // is a failure, so a caller tests the outcome first and the optional after it.
  WorkerOutcome<std::optional<FoundText>> ocr_find_text(const ScreenImage& image,
                                                        const std::string& text) override;
  WorkerOutcome<std::string> ocr_read_text(const ScreenImage& image) override;

 private:
  platform::ScreenCapture& screen_;
  platform::TextRecognizer& recognizer_;
};

// A bundle of references: a copy refers to the same four facilities, and a bundle cannot be
// assigned to once made. It has no constructor, so a plain brace list must give the facilities in
// this order.
struct CleanupPlatform {
  platform::ProcessTable& processes;
  platform::CleanupDesktop& desktop;
  platform::InputDevice& input;
  platform::AppJobs& jobs;
};

// Unlike the input and capture adapters, this one carries state from one call to the next in
// `state_`. The calls of one worker therefore have to go to the same instance, as a second one
// would begin with a state of its own.
class CleanupAdapter final : public CleanupLayer {
 public:
  CleanupAdapter(CleanupPlatform platform, LineSink errors)
      : platform_(platform), errors_(std::move(errors)) {}

  WorkerOutcome<Cleaned> clean_desktop(std::optional<std::int64_t> since_ms,
                                       const std::vector<std::string>& spare, Usable usable) override;
  // The plain `Result` has no failure kind, unlike the outcome of `clean_desktop`, so the caller
  // has to choose between "fail" and "error" when it reports that the app did not start.
  Result<std::uint32_t> start_app(const platform::JobCommand& command) override;
  void adopt_app(std::uint32_t pid) override;
  void end_app_job(const std::optional<KeptProcess>& keep) override;
  void align_app_layout(platform::WindowId window) override;

  // A reference to the adapter's own state, not a copy: a change made through it is seen by the
  // next call, and it must not be kept longer than the adapter.
  CleanupState& state() { return state_; }

 private:
  JobServices job_services();

  CleanupPlatform platform_;
  // Held by value, so whatever the sink itself refers to has to live as long as the adapter.
  LineSink errors_;
  CleanupState state_;
};

// The window facts of the worker's desktop as the element layer reads them.
uia::WindowInfo uia_window(const platform::TopWindow& window);

// The element layer's desk over the worker's desktop and input; the open app's window and focus
// come from the app access it is bound to once the worker exists ("no app is open" before).
class WorkerDesk final : public uia::Desk {
 public:
  WorkerDesk(platform::WorkerDesktop& desktop, InputLayer& input) : desktop_(desktop), input_(input) {}
  // Stores only the address, so `app` must outlive every later use of the desk; a second call
  // replaces the first. It belongs before the first op that needs the open app's window or focus.
  void bind(AppAccess& app) { app_ = &app; }

  std::optional<uia::WindowInfo> window_info(std::uint64_t window) override;
  std::uint64_t root_window_at(uia::Point point) override;
  std::uint64_t root_of(std::uint64_t window) override;
  uia::Outcome<void> focus_app_window(std::uint64_t window) override;
  void set_foreground_window(std::uint64_t window) override;
  std::uint32_t window_style(std::uint64_t window) override;
  uia::Outcome<uia::WindowInfo> app_target_window() override;
  uia::Outcome<void> click_at(uia::Point point, std::uint32_t count, MouseButton button) override;
  uia::Outcome<void> modifier_click(uia::Point point, std::string_view modifier) override;
  uia::Outcome<void> press_keys(std::string_view chord) override;
  uia::Outcome<void> type_text(std::string_view text) override;
  // Vertical comes first here, while `InputLayer::wheel_at` takes horizontal first. Both are
  // 32-bit integers, so a swap compiles without a word: a purely vertical turn of 3 is (point, 3,
  // 0) here and (point, 0, 3) there.
  uia::Outcome<void> wheel_at(uia::Point point, std::int32_t vertical, std::int32_t horizontal) override;
  // Belongs together with `sleep_ms`: a wait that reads its deadline here ends only if sleeping
  // moves this same clock. With a deadline of now + 500 and sleeps of 100, that takes about five
  // rounds.
  std::uint64_t now_ms() override;
  void sleep_ms(std::uint32_t milliseconds) override;

 private:
  platform::WorkerDesktop& desktop_;
  InputLayer& input_;
  // Null until `bind`, so an override that needs the open app has to test it before use.
  AppAccess* app_ = nullptr;
};

// Owns the client, and with it the handle table, but only borrows the desk, which must outlive it.
class ElementAdapter final : public ElementLayer {
 public:
  // Takes over the automation object; the caller's pointer is null afterwards.
  ElementAdapter(std::unique_ptr<uia::Automation> automation, uia::Desk& desk)
      : client_(std::move(automation)), desk_(desk) {}

  // The adapter's own client, so clearing the table through it also ends the ids this layer has
  // issued.
  uia::UiaClient& client() { return client_; }

  void clear() override;
  bool window_has_content(platform::WindowId window) override;
  WorkerOutcome<std::optional<Element>> find_element(const std::vector<platform::TopWindow>& windows,
                                                     const Query& query) override;
  WorkerOutcome<Element> ocr_text_element(const platform::TopWindow& window, const Rect& box,
                                          const std::string& text) override;
  WorkerOutcome<std::string> click_element(std::uint32_t element, std::uint32_t count,
                                           MouseButton button) override;
  WorkerOutcome<std::string> fill_element(std::uint32_t element, const std::string& value) override;
  WorkerOutcome<ScreenPoint> click_point(std::uint32_t element) override;
  WorkerOutcome<platform::WindowId> handle_window(std::uint32_t element) override;
  WorkerOutcome<Rect> element_rect(std::uint32_t element) override;
  WorkerOutcome<Acted> check_element(std::uint32_t element, bool checked, bool click) override;
  WorkerOutcome<Acted> scroll_element(std::optional<std::uint32_t> element, double x, double y) override;
  WorkerOutcome<Acted> select_options(std::uint32_t element,
                                      const std::vector<std::string>& options) override;
  WorkerOutcome<Readiness> element_readiness(std::uint32_t element, const Need& need) override;
  std::optional<platform::WindowId> covering_window(std::uint32_t element) override;
  WorkerOutcome<Node> snapshot_windows(const std::vector<platform::TopWindow>& windows,
                                       const std::string& root_name) override;
  WorkerOutcome<TableData> read_table(const std::vector<platform::TopWindow>& windows,
                                      const Query& query) override;
  WorkerOutcome<bool> press_in_window(platform::WindowId window, const Query& query) override;

 private:
  uia::UiaClient client_;
  uia::Desk& desk_;
};

// Has a handle table apart from the element layer's, so forgetting all handles takes `clear` on
// both. Bit 31 tells the ids apart: 0x80000005 belongs here, 5 to the element layer.
class SapAdapter final : public SapLayer {
 public:
  SapAdapter(std::shared_ptr<platform::SapScripting> scripting, InputLayer& input)
      : scripting_(std::move(scripting)), input_(input) {}

  // Empties the table alone; the scripting access stays, so the next `find` can issue handles
  // again.
  void clear() override { table_.clear(); }
  // Test the outer optional first: none there means the search did not apply, whereas an outcome
  // that holds none means it ran and matched nothing.
  std::optional<WorkerOutcome<std::optional<Element>>> find(const Query& query) override;
  WorkerOutcome<Rect> element_rect(std::uint32_t element) override;
  // The app access comes with the call, whereas the element layer reaches it through its bound
  // desk, so this adapter keeps no pointer to the app.
  WorkerOutcome<std::string> click(AppAccess& app, std::uint32_t element, std::uint32_t count,
                                   MouseButton button) override;
  WorkerOutcome<std::string> set_text(AppAccess& app, std::uint32_t element,
                                      const std::string& text) override;
  WorkerOutcome<Acted> set_checked(std::uint32_t element, bool checked, bool click) override;
  WorkerOutcome<Acted> select_options(std::uint32_t element,
                                      const std::vector<std::string>& options) override;
  WorkerOutcome<Readiness> probe_ready(std::uint32_t element, const Need& need) override;
  WorkerOutcome<std::optional<std::string>> element_text(std::uint32_t element) override;
  // This and the two methods below have no room for a failure: the caller learns only that there
  // is an answer or that there is none.
  std::optional<std::string> screen_text() override;
  std::optional<TableData> read_table(const Query& query) override;
  std::optional<Node> snapshot_root(const std::string& title) override;

 private:
  // Shared ownership keeps the scripting access alive at least as long as the adapter; `input_` is
  // only borrowed.
  std::shared_ptr<platform::SapScripting> scripting_;
  InputLayer& input_;
  SapHandleTable table_;
};

}  // namespace tav::desktop
