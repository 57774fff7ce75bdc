/*
 * Connects the worker's SAP layer to the free functions that work through SAP GUI scripting. The
 * adapter passes its scripting object to each of them, and its one element table to the search and
 * to the calls that take an element number, so these must go through the same adapter. Clicking
 * and setting text also get a short-lived input object, which lets the SAP code fall back on the
 * worker's own mouse and keyboard.
 */
#include "desktop/sap/sap_actions.h"
#include "desktop/sap/sap_table.h"
#include "desktop/sap/sap_tree.h"
#include "desktop/worker/layer_adapters.h"

namespace tav::desktop {
namespace {

// The real input of the SAP fallbacks: the open app's window in front, then the worker's input.
class WorkerSapInput final : public SapInput {
 public:
  // Keeps references only, so it must not outlive the app access or the input layer. `click` and
  // `set_text` build one on the stack for a single call.
  WorkerSapInput(AppAccess& app, InputLayer& input) : app_(app), input_(input) {}

  // Asks for the target window at each call instead of keeping a handle, so it follows the app's
  // current window. Without a target the failure is passed on and no focus is attempted.
  Result<void, Failure> focus_app_window() override {
    auto target = app_.target_window();
    if (!target) return std::move(target).error();
    return app_.focus_app_window(target.value().handle);
  }
  Result<void, Failure> click_at(std::int32_t x, std::int32_t y, std::uint32_t count,
                                 MouseButton button) override {
    return input_.click_at(ScreenPoint{x, y}, count, button);
  }
  Result<void, Failure> press_keys(std::string_view chord) override {
    // The input layer takes a std::string, and a string_view does not convert to one implicitly,
    // hence the copy.
    return input_.press_keys(std::string(chord));
  }
  Result<void, Failure> type_text(std::string_view text) override {
    return input_.type_text(std::string(text));
  }

 private:
  AppAccess& app_;
  InputLayer& input_;
};

}  // namespace

std::optional<WorkerOutcome<std::optional<Element>>> SapAdapter::find(const Query& query) {
  auto found = find_sap_element(*scripting_, table_, query);
  // Nothing found on the SAP path (no session, no match): the element layer searches instead.
  if (!found) return std::nullopt;
  // Three levels: the outer optional says that SAP answered, the outcome says that it succeeded,
  // and the inner optional holds the element. Only this full form or the empty outer optional
  // leaves this method.
  return WorkerOutcome<std::optional<Element>>(std::optional<Element>(std::move(*found)));
}

WorkerOutcome<Rect> SapAdapter::element_rect(std::uint32_t element) {
  return sap_element_rect(*scripting_, table_, element);
}

WorkerOutcome<std::string> SapAdapter::click(AppAccess& app, std::uint32_t element, std::uint32_t count,
                                             MouseButton button) {
  WorkerSapInput input(app, input_);
  return sap_click(*scripting_, table_, element, count, button, input);
}

WorkerOutcome<std::string> SapAdapter::set_text(AppAccess& app, std::uint32_t element,
                                                const std::string& text) {
  WorkerSapInput input(app, input_);
  return sap_set_text(*scripting_, table_, element, text, input);
}

// Unlike `click` and `set_text`, this hands over no input object, and neither does
// `select_options`.
WorkerOutcome<Acted> SapAdapter::set_checked(std::uint32_t element, bool checked, bool click) {
  return sap_check(*scripting_, table_, element, checked, click);
}

WorkerOutcome<Acted> SapAdapter::select_options(std::uint32_t element,
                                                const std::vector<std::string>& options) {
  return sap_select_option(*scripting_, table_, element, options);
}

WorkerOutcome<Readiness> SapAdapter::probe_ready(std::uint32_t element, const Need& need) {
  return sap_readiness(*scripting_, table_, element, need);
}

WorkerOutcome<std::optional<std::string>> SapAdapter::element_text(std::uint32_t element) {
  return sap_element_text(*scripting_, table_, element);
}

// Like the two methods below, this reads without the element table, and an empty result goes to
// the caller unchanged.
std::optional<std::string> SapAdapter::screen_text() { return sap_window_text(*scripting_); }

std::optional<TableData> SapAdapter::read_table(const Query& query) {
  return read_sap_table(*scripting_, query);
}

std::optional<Node> SapAdapter::snapshot_root(const std::string& title) {
  return sap_snapshot_root(*scripting_, title);
}

}  // namespace tav::desktop
