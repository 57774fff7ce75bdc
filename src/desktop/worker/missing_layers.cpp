/*
 * Provides a complete set of worker layers that do no desktop work. Operations that return an
 * outcome fail with an Error naming the facility that is absent, while those whose return type
 * cannot carry a failure give a neutral answer or do nothing. The failure texts come from one
 * helper, except for the app start, which returns another error type. The classes hold no state
 * and ignore their arguments, so calls may come in any order, and `missing_layers` can hand out
 * the same five objects each time.
 */
#include "desktop/worker/layers.h"

namespace tav::desktop {
namespace {

// The returned Failure converts to whichever WorkerOutcome the caller declares, so one helper
// serves them all. `what` must not be null and starts the sentence: "screen capture" gives "screen
// capture is not available in this worker".
Failure missing(const char* what) {
  return Failure{FailureKind::Error, std::string(what) + " is not available in this worker"};
}

class MissingElements final : public ElementLayer {
 public:
  void clear() override {}
  // A bool has no room for a failure, so each window id, even an unknown one, counts as having
  // content. The absent layer shows only at the next call that returns an outcome.
  bool window_has_content(platform::WindowId /*window*/) override { return true; }
  // Fails rather than succeeding with an empty optional, which would read as a search that ran and
  // matched nothing.
  WorkerOutcome<std::optional<Element>> find_element(const std::vector<platform::TopWindow>& /*windows*/,
                                                     const Query& /*query*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Element> ocr_text_element(const platform::TopWindow& /*window*/, const Rect& /*box*/,
                                          const std::string& /*text*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<std::string> click_element(std::uint32_t /*element*/, std::uint32_t /*count*/,
                                           MouseButton /*button*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<std::string> fill_element(std::uint32_t /*element*/, const std::string& /*value*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<ScreenPoint> click_point(std::uint32_t /*element*/) override { return missing(kWhat); }
  WorkerOutcome<platform::WindowId> handle_window(std::uint32_t /*element*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Rect> element_rect(std::uint32_t /*element*/) override { return missing(kWhat); }
  WorkerOutcome<Acted> check_element(std::uint32_t /*element*/, bool /*checked*/, bool /*click*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Acted> scroll_element(std::optional<std::uint32_t> /*element*/, double /*x*/,
                                      double /*y*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Acted> select_options(std::uint32_t /*element*/,
                                      const std::vector<std::string>& /*options*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Readiness> element_readiness(std::uint32_t /*element*/, const Need& /*need*/) override {
    return missing(kWhat);
  }
  // No window is reported as covering the element. The return type cannot tell this from a real
  // check that found none.
  std::optional<platform::WindowId> covering_window(std::uint32_t /*element*/) override {
    return std::nullopt;
  }
  WorkerOutcome<Node> snapshot_windows(const std::vector<platform::TopWindow>& /*windows*/,
                                       const std::string& /*root_name*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<TableData> read_table(const std::vector<platform::TopWindow>& /*windows*/,
                                      const Query& /*query*/) override {
    return missing(kWhat);
  }
  // A failure, not `false`: the caller must be able to tell an absent layer from a press that did
  // not happen.
  WorkerOutcome<bool> press_in_window(platform::WindowId /*window*/, const Query& /*query*/) override {
    return missing(kWhat);
  }

 private:
  static constexpr const char* kWhat = "the UI Automation element layer";
};

// Queries that may come up empty return nullopt, so a caller can go on without SAP. Calls that
// name an element fail instead, since there is no neutral rectangle, click or readiness to return.
class MissingSap final : public SapLayer {
 public:
  void clear() override {}
  // The outer optional is empty, the same answer that `SapAdapter::find` gives when the SAP path
  // has no match, so the search passes to the element layer. Returning a failure here would put an
  // error in place of that fallback.
  std::optional<WorkerOutcome<std::optional<Element>>> find(const Query& /*query*/) override {
    return std::nullopt;
  }
  WorkerOutcome<Rect> element_rect(std::uint32_t /*element*/) override { return missing(kWhat); }
  WorkerOutcome<std::string> click(AppAccess& /*app*/, std::uint32_t /*element*/, std::uint32_t /*count*/,
                                   MouseButton /*button*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<std::string> set_text(AppAccess& /*app*/, std::uint32_t /*element*/,
                                      const std::string& /*text*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Acted> set_checked(std::uint32_t /*element*/, bool /*checked*/, bool /*click*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Acted> select_options(std::uint32_t /*element*/,
                                      const std::vector<std::string>& /*options*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<Readiness> probe_ready(std::uint32_t /*element*/, const Need& /*need*/) override {
    return missing(kWhat);
  }
  // The inner optional could say "no text", but that would be a statement about an element nobody
  // looked at, so this fails.
  WorkerOutcome<std::optional<std::string>> element_text(std::uint32_t /*element*/) override {
    return missing(kWhat);
  }
  std::optional<std::string> screen_text() override { return std::nullopt; }
  std::optional<TableData> read_table(const Query& /*query*/) override { return std::nullopt; }
  std::optional<Node> snapshot_root(const std::string& /*title*/) override { return std::nullopt; }

 private:
  static constexpr const char* kWhat = "SAP GUI scripting";
};

// There is no shared `kWhat` here because the class covers three facilities. Each method names the
// one it would need, so the message tells capture, encoding and text recognition apart.
class MissingCapture final : public CaptureLayer {
 public:
  WorkerOutcome<ScreenImage> capture_window(const platform::TopWindow& /*window*/) override {
    return missing("screen capture");
  }
  // Works on an image already taken, yet reports screen capture as absent, like the method that
  // would have produced the image.
  WorkerOutcome<ScreenImage> crop(const ScreenImage& /*image*/, const Rect& /*area*/) override {
    return missing("screen capture");
  }
  WorkerOutcome<Image> encode_screenshot(const ScreenImage& /*image*/,
                                         std::optional<std::uint8_t> /*jpeg_quality*/) override {
    return missing("image encoding");
  }
  WorkerOutcome<Image> encode_frame(const ScreenImage& /*image*/, std::uint32_t /*max_width*/,
                                    std::uint8_t /*jpeg_quality*/) override {
    return missing("image encoding");
  }
  // An empty optional would mean that the text is not on the image, so the absence of recognition
  // is returned as a failure.
  WorkerOutcome<std::optional<Rect>> ocr_find_text(const ScreenImage& /*image*/,
                                                   const std::string& /*text*/) override {
    return missing("text recognition");
  }
  WorkerOutcome<std::string> ocr_read_text(const ScreenImage& /*image*/) override {
    return missing("text recognition");
  }
};

// These outcomes carry no value on success, so the failure is the only sign that no click, key or
// text reached the desktop. A silent no-op would let a test go on as if the input had been sent.
class MissingInput final : public InputLayer {
 public:
  WorkerOutcome<void> click_at(ScreenPoint /*point*/, std::uint32_t /*count*/,
                               MouseButton /*button*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<void> modifier_click(ScreenPoint /*point*/, const std::string& /*modifier*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<void> move_mouse_to(ScreenPoint /*point*/) override { return missing(kWhat); }
  WorkerOutcome<void> drag_mouse(ScreenPoint /*from*/, ScreenPoint /*to*/) override { return missing(kWhat); }
  WorkerOutcome<void> wheel_at(ScreenPoint /*point*/, std::int32_t /*horizontal*/,
                               std::int32_t /*vertical*/) override {
    return missing(kWhat);
  }
  WorkerOutcome<void> press_keys(const std::string& /*chord*/) override { return missing(kWhat); }
  WorkerOutcome<void> type_text(const std::string& /*text*/) override { return missing(kWhat); }

 private:
  static constexpr const char* kWhat = "synthetic input";
};

class MissingCleanup final : public CleanupLayer {
 public:
  WorkerOutcome<Cleaned> clean_desktop(std::optional<std::int64_t> /*since_ms*/,
                                       const std::vector<std::string>& /*spare*/,
                                       Usable /*usable*/) override {
    return missing(kWhat);
  }
  // Returns a Result with its default error type, so the Failure from `missing` is not used and
  // the same sentence is built by hand. Keep the two wordings in step.
  Result<std::uint32_t> start_app(const platform::JobCommand& /*command*/) override {
    return Error(std::string(kWhat) + " is not available in this worker");
  }
  // This and the next two return nothing and so cannot report a failure. `start_app` never
  // succeeds in this class, so it yields no process for them to act on.
  void adopt_app(std::uint32_t /*pid*/) override {}
  void end_app_job(const std::optional<KeptProcess>& /*keep*/) override {}
  void align_app_layout(platform::WindowId /*window*/) override {}

 private:
  static constexpr const char* kWhat = "the desktop cleanup";
};

}  // namespace

// The objects are function statics, built on the first call and shared by later ones. They live
// until the program ends, so layers that refer to them stay valid after the return; plain locals
// would be gone by then.
WorkerLayers missing_layers() {
  static MissingElements elements;
  static MissingSap sap;
  static MissingCapture capture;
  static MissingInput input;
  static MissingCleanup cleanup;
  return WorkerLayers{elements, sap, capture, input, cleanup};
}

}  // namespace tav::desktop
