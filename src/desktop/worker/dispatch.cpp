/*
 * Carries out the ops of the protocol: `dispatch_op` picks a handler by the request's type, and
 * the handler calls the SAP, UI Automation, input, capture or OCR code and encodes the result as
 * JSON. With an element, its handle tells whether SAP or UI Automation serves it; without one,
 * some handlers ask whether the open app is scripted through SAP. Many ops are tried again after a
 * failure, but only once a dismiss rule has removed a window. Opening an app empties the handle
 * tables and the dismiss rules, so rules must be set, and elements found, after the open.
 */
#include "desktop/worker/dispatch.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "desktop/capture/screenshot.h"
#include "desktop/cleanup/clean_desktop.h"
#include "desktop/client/point_click.h"
#include "desktop/element/actions.h"
#include "desktop/element/click_fill.h"
#include "desktop/element/element_readiness.h"
#include "desktop/element/handles.h"
#include "desktop/element/select.h"
#include "desktop/element/snapshot.h"
#include "desktop/element/table.h"
#include "desktop/input/synthetic_input.h"
#include "desktop/ocr/text_search.h"
#include "desktop/protocol/answer.h"
#include "desktop/sap/sap_actions.h"
#include "desktop/sap/sap_table.h"
#include "desktop/sap/sap_tree.h"
#include "desktop/worker/app_control.h"
#include "desktop/worker/app_lookup.h"
#include "desktop/worker/dismiss.h"
#include "desktop/worker/internal/failure.h"
#include "desktop/worker/internal/worker_desk.h"

namespace tav::desktop::worker {
namespace {

constexpr std::string_view kIdleStatus = "idle";
constexpr std::int32_t kTextCropMargin = 12;

using internal::error;
using internal::fail;

json::Value method_answer(const std::string& method) {
  json::Value answer = json::Value::object();
  answer["method"] = method;
  return answer;
}

// A failure passes through unencoded, so the attempt rule can still see it as one.
template <typename T>
WorkerOutcome<json::Value> answer_of(WorkerOutcome<T> outcome) {
  if (!outcome) return std::move(outcome).error();
  return protocol::encode_answer(outcome.value());
}

WorkerOutcome<json::Value> text_of(WorkerOutcome<std::string> outcome) {
  if (!outcome) return std::move(outcome).error();
  return json::Value(std::move(outcome).value());
}

// Success without a value is answered as JSON null.
WorkerOutcome<json::Value> null_of(WorkerOutcome<void> outcome) {
  if (!outcome) return std::move(outcome).error();
  return json::Value();
}

// The attempt rule: another attempt only after a dismissed window, at most `kMaxAttempts`.
template <typename Attempt>
auto with_attempts(WorkerContext& worker, Attempt attempt) -> decltype(attempt()) {
  // The whole attempt runs again from its start, so it must work out points, windows and focus
  // afresh and must not use up what it captures.
  for (int made = 1;; ++made) {
    auto outcome = attempt();
    // The limit is tested before the dismissal, so the last failure doesn't close a window that no
    // further attempt would profit from.
    if (outcome || made == kMaxAttempts) return outcome;
    if (!dismiss_unexpected_window(worker, std::nullopt)) return outcome;
  }
}

using internal::as_outcome;
using internal::WorkerDesk;
using internal::WorkerSapInput;

// The worker's two element registries, as `client::element_rect` asks them.
class WorkerRegistries final : public client::ElementRegistries {
 public:
  explicit WorkerRegistries(WorkerContext& worker) : worker_(worker) {}
  client::DesktopOutcome<Rect> sap_element_rect(std::uint32_t handle) override {
    return desktop::sap::sap_element_rect(worker_.facilities.sap, worker_.sap_handles, handle);
  }
  client::DesktopOutcome<Rect> uia_element_rect(std::uint32_t handle) override {
    return uia::handle_bounds(worker_.elements, handle);
  }

 private:
  WorkerContext& worker_;
};

// Decides the path for ops that come without an element; a handle is judged by
// `protocol::is_sap_handle` instead. False when no app is open.
bool sap_app_open(const WorkerContext& worker) { return worker.state.app && worker.state.app->sap_scripting; }

// The centre of a SAP element, which must have an area.
WorkerOutcome<Point> sap_point(WorkerContext& worker, std::uint32_t element) {
  auto rect = sap::sap_element_rect(worker.facilities.sap, worker.sap_handles, element);
  if (!rect) return std::move(rect).error();
  const Rect& r = rect.value();
  // An empty rectangle still has a computable centre, and a gesture aimed there would land on
  // whatever is at that spot.
  if (!has_area(r)) return fail("the SAP element has no area on screen");
  return centre(r);
}

// Where a pointer gesture at a UI Automation element aims: its visible centre.
WorkerOutcome<Point> uia_point(WorkerContext& worker, std::uint32_t element) {
  WorkerDesk desk(worker);
  return uia::click_point(worker.elements, desk, element);
}

// The target window, brought to the front: where input goes.
WorkerOutcome<platform::TopWindow> focused_target(WorkerContext& worker) {
  auto target = target_window_info(worker);
  if (!target) return target;
  // Without the focus the input would reach another window, so the failure ends the op before
  // anything is sent. On success the facts returned are those read before the focus change.
  if (auto focused = focus_app_window(worker, target.value().handle); !focused)
    return std::move(focused).error();
  return target;
}

// A picture of the window's area of the screen.
WorkerOutcome<platform::ScreenImage> capture_window(WorkerContext& worker,
                                                    const platform::TopWindow& window) {
  return as_outcome(capture::capture_area(worker.facilities.screen, window.bounds));
}

// The point click's view of this worker.
class WorkerPointClick final : public client::PointClickDesktop {
 public:
  explicit WorkerPointClick(WorkerContext& worker) : worker_(worker) {}
  client::DesktopOutcome<client::WindowInfo> app_target_window() override {
    // Qualified because the member of the same name hides the worker's function;
    // `focus_app_window` and `click_at` below need it too.
    auto target = desktop::worker::app_target_window(worker_);
    if (!target) return std::move(target).error();
    return client::WindowInfo{target.value().handle, target.value().bounds};
  }
  void remember_focused_window(std::uint64_t handle) override { worker_.state.last_window = handle; }
  client::DesktopOutcome<void> focus_app_window(std::uint64_t handle) override {
    return desktop::worker::focus_app_window(worker_, handle);
  }
  client::DesktopOutcome<void> click_at(Point point, std::uint32_t count,
                                        protocol::MouseButton button) override {
    return as_outcome(
        desktop::input::click_at(worker_.facilities.input, worker_.clock, point, count, button));
  }
  // No covering window is known here, so the search begins with the foreground window.
  bool apply_dismiss_rules() override { return dismiss_unexpected_window(worker_, std::nullopt); }

 private:
  WorkerContext& worker_;
};

WorkerOutcome<json::Value> click_with_retries(WorkerContext& worker, std::uint32_t element,
                                              std::uint32_t count,
                                              const std::optional<std::string>& button_name) {
  // Parsed outside the attempts: dismissing a window can't mend a wrong button name, so it fails
  // before any window is touched.
  auto button = client::parse_mouse_button(button_name);
  if (!button) return std::move(button).error();
  return with_attempts(worker, [&]() -> WorkerOutcome<json::Value> {
    WorkerDesk desk(worker);
    WorkerSapInput input(worker);
    auto method =
        protocol::is_sap_handle(element)
            ? sap::sap_click(worker.facilities.sap, worker.sap_handles, element, count, button.value(), input)
            : uia::click_element(worker.elements, desk, element, count, button.value());
    // On success `method` holds the text by which the SAP or UI Automation code tells how it
    // clicked, and that becomes the answer.
    if (!method) return std::move(method).error();
    return method_answer(method.value());
  });
}

// Also serves the Clear op, which arrives here as an empty `value`.
WorkerOutcome<json::Value> fill_with_retries(WorkerContext& worker, std::uint32_t element,
                                             const std::string& value) {
  return with_attempts(worker, [&]() -> WorkerOutcome<json::Value> {
    WorkerDesk desk(worker);
    WorkerSapInput input(worker);
    auto method = protocol::is_sap_handle(element)
                      ? sap::sap_set_text(worker.facilities.sap, worker.sap_handles, element, value, input)
                      : uia::fill_element(worker.elements, desk, element, value);
    if (!method) return std::move(method).error();
    return method_answer(method.value());
  });
}

// The words the recogniser finds in the target window, as an element named by them.
WorkerOutcome<std::optional<protocol::Element>> find_text_on_screen(WorkerContext& worker,
                                                                    const std::string& text) {
  auto target = target_window_info(worker);
  if (!target) return std::move(target).error();
  auto image = capture_window(worker, target.value());
  if (!image) return std::move(image).error();
  auto found = ocr::ocr_find_text(worker.facilities.recognizer, image.value(), text);
  // A recogniser that failed is an error, which ends the find; no match is an empty success, which
  // lets `find_op` dismiss a window and look again.
  if (!found) return internal::error(found.error().text());
  if (!found.value()) return std::optional<protocol::Element>();
  const ocr::OcrMatch& match = *found.value();
  // Named by the words on screen, not by the query that found them.
  return std::optional<protocol::Element>(
      uia::ocr_text_element(worker.elements, match.text, match.bounds, target.value()));
}

WorkerOutcome<json::Value> find_op(WorkerContext& worker, const protocol::Query& query) {
  const auto attempt = [&]() -> WorkerOutcome<std::optional<protocol::Element>> {
    if (query.ocr) return find_text_on_screen(worker, *query.ocr);
    if (sap_app_open(worker)) {
      // Nothing found on the SAP path (no session, no match): UI Automation searches instead.
      if (auto found = sap::find_sap_element(worker.facilities.sap, worker.sap_handles, query))
        return std::optional<protocol::Element>(std::move(*found));
    }
    // `query.window` narrows the search to windows of the app by title; the OCR branch above looks
    // at the target window alone.
    return uia::find_element(worker.elements, query, app_windows_by_title(worker, query.window));
  };
  // `with_attempts` doesn't fit here, because it takes any success as final, and an empty find is
  // a success. This loop turns the rule round: an error ends it at once, while finding nothing is
  // what calls for a dismissal and another look.
  for (int made = 1;; ++made) {
    auto found = attempt();
    if (!found) return std::move(found).error();
    if (found.value()) return protocol::encode_answer(found.value());
    // Nothing found in the end is answered as null, not as a failure.
    if (made == kMaxAttempts || !dismiss_unexpected_window(worker, std::nullopt)) return json::Value();
  }
}

// The window that lies over the element's centre; none when none is found.
std::optional<platform::WindowId> covering_window(WorkerContext& worker, std::uint32_t element) {
  WorkerDesk desk(worker);
  const uia::Covering covering = uia::covering_window(worker.elements, desk, element);
  // A cover without a known window (handle 0) is treated like no cover, and the dismissal then
  // begins with the foreground window.
  if (!covering.covered || covering.window == 0) return std::nullopt;
  return covering.window;
}

WorkerOutcome<json::Value> ready_op(WorkerContext& worker, const protocol::op::Ready& request) {
  if (protocol::is_sap_handle(request.element)) {
    return with_attempts(worker, [&] {
      return answer_of(
          sap::sap_readiness(worker.facilities.sap, worker.sap_handles, request.element, request.need));
    });
  }
  // Written out rather than left to `with_attempts`, because two results call for a dismissal: a
  // failure, and the successful answer that the element is covered.
  for (int made = 1;; ++made) {
    WorkerDesk desk(worker);
    auto readiness = uia::element_readiness(worker.elements, desk, request.element, request.need);
    if (!readiness) {
      if (made == kMaxAttempts || !dismiss_unexpected_window(worker, std::nullopt))
        return std::move(readiness).error();
      continue;
    }
    if (!std::holds_alternative<protocol::readiness::Covered>(readiness.value()))
      return protocol::encode_answer(readiness.value());
    // Asked only for a covered element, so that the window in its way is tried before the
    // foreground one.
    const auto covering = covering_window(worker, request.element);
    // If nothing could be dismissed, the caller gets the covered state as an ordinary answer, not
    // as an error. An empty `covering` doesn't stop the dismissal; the other windows are still
    // tried.
    if (made == kMaxAttempts || !dismiss_unexpected_window(worker, covering))
      return protocol::encode_answer(readiness.value());
  }
}

WorkerOutcome<json::Value> hover_op(WorkerContext& worker, std::uint32_t element) {
  return with_attempts(worker, [&]() -> WorkerOutcome<json::Value> {
    Point point;
    if (protocol::is_sap_handle(element)) {
      auto found = sap_point(worker, element);
      if (!found) return std::move(found).error();
      point = found.value();
      // For a SAP element the target window is brought forward, whereas a UI Automation element
      // below names its own window.
      if (auto target = focused_target(worker); !target) return std::move(target).error();
    } else {
      auto found = uia_point(worker, element);
      if (!found) return std::move(found).error();
      point = found.value();
      auto window = uia::handle_window(worker.elements, element);
      if (!window) return std::move(window).error();
      if (auto focused = focus_app_window(worker, window.value()); !focused)
        return std::move(focused).error();
    }
    // The move comes last, when the window is in front, so that the pointer comes to rest over it
    // and not over something in front of it.
    return null_of(as_outcome(input::move_mouse_to(worker.facilities.input, worker.clock, point)));
  });
}

WorkerOutcome<json::Value> drag_op(WorkerContext& worker, std::uint32_t from, std::uint32_t to) {
  // Each end is judged by its own handle, so a drag may run between a SAP element and a UI
  // Automation one.
  const auto point_of = [&](std::uint32_t element) {
    return protocol::is_sap_handle(element) ? sap_point(worker, element) : uia_point(worker, element);
  };
  return with_attempts(worker, [&]() -> WorkerOutcome<json::Value> {
    // Both points are settled before the mouse is used, so a missing drop target fails the op
    // without a half-done drag.
    auto start = point_of(from);
    if (!start) return std::move(start).error();
    auto end = point_of(to);
    if (!end) return std::move(end).error();
    // Only the window where the drag starts is brought forward; the one holding `to` isn't raised.
    platform::WindowId window = 0;
    if (protocol::is_sap_handle(from)) {
      auto target = target_window_info(worker);
      if (!target) return std::move(target).error();
      window = target.value().handle;
    } else {
      auto handle = uia::handle_window(worker.elements, from);
      if (!handle) return std::move(handle).error();
      window = handle.value();
    }
    if (auto focused = focus_app_window(worker, window); !focused) return std::move(focused).error();
    return null_of(
        as_outcome(input::drag_mouse(worker.facilities.input, worker.clock, start.value(), end.value())));
  });
}

WorkerOutcome<json::Value> scroll_op(WorkerContext& worker, const protocol::op::Scroll& request) {
  // Only a SAP element gets the wheel from here. A scroll without an element goes to UI Automation
  // below, even while a SAP app is open.
  if (request.element && protocol::is_sap_handle(*request.element)) {
    // Depends on the request alone, so it is worked out once for all attempts; the point and the
    // focus are renewed in each.
    const protocol::WheelTurn turn = input::scroll_wheel_amounts(request.x, request.y);
    return with_attempts(worker, [&]() -> WorkerOutcome<json::Value> {
      auto point = sap_point(worker, *request.element);
      if (!point) return std::move(point).error();
      if (auto target = focused_target(worker); !target) return std::move(target).error();
      if (auto turned = input::wheel_at(worker.facilities.input, worker.clock, point.value(), turn);
          !turned) {
        return internal::error(turned.error().text());
      }
      return protocol::encode_answer(protocol::Acted{.method = "wheel"});
    });
  }
  return with_attempts(worker, [&] {
    WorkerDesk desk(worker);
    return answer_of(uia::scroll_element(worker.elements, desk, request.element, request.x, request.y));
  });
}

// Prefers the text SAP itself can give and reads the picture only when there is none. It reads
// without changing anything and makes a single attempt, as do the frame, screenshot, snapshot and
// table handlers.
WorkerOutcome<json::Value> read_text_op(WorkerContext& worker, std::optional<std::uint32_t> element) {
  if (element && protocol::is_sap_handle(*element)) {
    auto text = sap::sap_element_text(worker.facilities.sap, worker.sap_handles, *element);
    if (!text) return std::move(text).error();
    // A SAP element that has no text of its own isn't an error; it goes on to be read from the
    // picture.
    if (text.value()) return json::Value(*text.value());
  } else if (!element && sap_app_open(worker)) {
    if (auto text = sap::sap_window_text(worker.facilities.sap)) return json::Value(*text);
  }
  auto target = target_window_info(worker);
  if (!target) return std::move(target).error();
  auto image = capture_window(worker, target.value());
  if (!image) return std::move(image).error();
  // Without an element the whole window is read, and no rectangle is needed.
  if (!element) return text_of(as_outcome(ocr::ocr_read_text(worker.facilities.recognizer, image.value())));
  WorkerRegistries registries(worker);
  auto rect = client::element_rect(registries, *element);
  if (!rect) return std::move(rect).error();
  const Rect& r = rect.value();
  // Leaves some background around the letters on every side. An element at 50, 40 of size 100 by
  // 20 becomes 38, 28 of size 124 by 44. At the window's edge the grown rectangle reaches beyond
  // the picture and is handed to the crop like that.
  const Rect grown{r.x - kTextCropMargin, r.y - kTextCropMargin, r.width + 2 * kTextCropMargin,
                   r.height + 2 * kTextCropMargin};
  auto crop = as_outcome(capture::crop_screen_image(image.value(), grown));
  if (!crop) return std::move(crop).error();
  return text_of(as_outcome(ocr::ocr_read_text(worker.facilities.recognizer, crop.value())));
}

WorkerOutcome<json::Value> frame_op(WorkerContext& worker, const protocol::op::Frame& request) {
  // Checked before any window is looked for, so the caller learns the real reason there is no
  // picture. A paused desktop isn't refused, since it can still be shown.
  const protocol::Usable state = worker.signals.session_usable_state();
  if (state == protocol::Usable::Locked || state == protocol::Usable::Disconnected ||
      state == protocol::Usable::SecureDesktop) {
    // The dereference relies on `usable_reason` having a text for each of the three states above;
    // a state added to the condition needs one too.
    return fail("no picture: " + std::string(*protocol::usable_reason(state)));
  }
  auto target = target_window_info(worker);
  if (!target) return std::move(target).error();
  auto image = capture_window(worker, target.value());
  if (!image) return std::move(image).error();
  auto frame = as_outcome(capture::encode_frame(worker.facilities.screen, image.value(), request.max_width,
                                                request.jpeg_quality));
  if (!frame) return std::move(frame).error();
  // A live view shows the window's title as where the run is; a window without one gives "".
  frame.value().title = target.value().title;
  return protocol::encode_answer(frame.value());
}

WorkerOutcome<json::Value> screenshot_op(WorkerContext& worker, const protocol::op::Screenshot& request) {
  auto target = target_window_info(worker);
  if (!target) return std::move(target).error();
  auto image = capture_window(worker, target.value());
  if (!image) return std::move(image).error();
  return answer_of(
      as_outcome(capture::encode_screenshot(worker.facilities.screen, image.value(), request.jpeg_quality)));
}

WorkerOutcome<json::Value> snapshot_op(WorkerContext& worker) {
  // With no app open the title is empty, and the snapshot is still taken.
  const std::string title = worker.state.app ? worker.state.app->title : std::string();
  if (sap_app_open(worker)) {
    // No root from SAP isn't a failure: the snapshot then comes from UI Automation, over the app's
    // windows without a title filter.
    if (auto root = sap::sap_snapshot_root(worker.facilities.sap, title))
      return protocol::encode_answer(*root);
  }
  return protocol::encode_answer(
      uia::snapshot_windows(worker.elements, app_windows_by_title(worker, std::nullopt), title));
}

WorkerOutcome<json::Value> read_table_op(WorkerContext& worker, const protocol::Query& query) {
  // The same fallback as in the snapshot: when SAP has no table for the query, UI Automation looks
  // for one.
  if (sap_app_open(worker)) {
    if (auto table = sap::read_sap_table(worker.facilities.sap, query))
      return protocol::encode_answer(*table);
  }
  return answer_of(uia::read_table(worker.elements, app_windows_by_title(worker, query.window), query));
}

WorkerOutcome<json::Value> check_op(WorkerContext& worker, const protocol::op::Check& request) {
  // The lambda's return type is deduced, so both branches must give the same type; `answer_of`
  // makes them alike, whatever the SAP and UI Automation calls return.
  return with_attempts(worker, [&] {
    if (protocol::is_sap_handle(request.element)) {
      return answer_of(sap::sap_check(worker.facilities.sap, worker.sap_handles, request.element,
                                      request.checked, request.click));
    }
    WorkerDesk desk(worker);
    return answer_of(
        uia::check_element(worker.elements, desk, request.element, request.checked, request.click));
  });
}

WorkerOutcome<json::Value> select_op(WorkerContext& worker, const protocol::op::Select& request) {
  // The handle is judged inside the attempt, but it can't change between attempts, so a repeat
  // stays on the same path.
  return with_attempts(worker, [&] {
    if (protocol::is_sap_handle(request.element)) {
      return answer_of(sap::sap_select_option(worker.facilities.sap, worker.sap_handles, request.element,
                                              request.options));
    }
    WorkerDesk desk(worker);
    return answer_of(uia::select_options(worker.elements, desk, request.element, request.options));
  });
}

// Keys and text go to the target window, brought to the front first.
template <typename Send>
WorkerOutcome<json::Value> input_op(WorkerContext& worker, Send send) {
  // The focus is renewed for each attempt, because the window dismissed in between may have been
  // the one in front. `send` can run several times and starts from its beginning each time.
  return with_attempts(worker, [&]() -> WorkerOutcome<json::Value> {
    if (auto target = focused_target(worker); !target) return std::move(target).error();
    return null_of(as_outcome(send(worker.facilities.input)));
  });
}

cleanup::SessionUse session_use(protocol::Usable usable) {
  switch (usable) {
    case protocol::Usable::SecureDesktop:
      return cleanup::SessionUse::SecureDesktop;
    case protocol::Usable::Locked:
    case protocol::Usable::Disconnected:
      return cleanup::SessionUse::LockedOrDisconnected;
    case protocol::Usable::Active:
    // Pausing stops apps from being opened but leaves the session itself working, so cleaning
    // treats it as usable.
    case protocol::Usable::Paused:
      break;
  }
  return cleanup::SessionUse::Usable;
}

WorkerOutcome<json::Value> close_op(WorkerContext& worker) {
  // The handles belong to the app that is about to go, so they are dropped before it closes. With
  // the rules emptied as well, `dismiss_unexpected_window` returns at once until new ones are set.
  worker.elements.clear_table();
  worker.sap_handles.clear();
  worker.state.dismiss_rules.clear();
  close_app(worker);
  // The watch ends only after the app is closed, so the closing still falls within it; what it
  // gives back is the answer.
  protocol::Watched watched{worker.signals.end_watch()};
  worker.signals.tray_show_text(std::string(kIdleStatus));
  return protocol::encode_answer(watched);
}

WorkerOutcome<json::Value> clean_op(WorkerContext& worker, const protocol::op::Clean& request) {
  worker.elements.clear_table();
  worker.state.dismiss_rules.clear();
  // Our own app goes first, so the desktop is cleaned without it.
  close_app(worker);
  // A clean may come when no app was opened, hence the test. The result is dropped because the
  // answer tells about the cleaning.
  if (worker.signals.watching()) (void)worker.signals.end_watch();
  worker.signals.tray_show_text(std::string(kIdleStatus));
  // The lambda holds `worker` by reference, which is fine only because the bundle is used up
  // within this call.
  cleanup::CleanupServices services{worker.processes,
                                    worker.facilities.cleanup_desktop,
                                    worker.facilities.input,
                                    worker.cleanup,
                                    worker.clock,
                                    [&worker](const std::string& line) { worker.errors(line); }};
  return protocol::encode_answer(cleanup::clean_desktop(services, request.since_ms, request.spare,
                                                        session_use(worker.signals.session_usable_state())));
}

}  // namespace

// User "test" with domain "PC1" gives "PC1\test", and without a domain just "test". A variable
// that isn't set counts as empty.
std::string env_user_name(platform::WorkerDesktop& desktop) {
  const std::string user = desktop.environment("USERNAME").value_or("");
  const std::string domain = desktop.environment("USERDOMAIN").value_or("");
  return domain.empty() ? user : domain + "\\" + user;
}

protocol::Hello worker_hello(WorkerContext& worker) {
  return protocol::Hello{.protocol = protocol::PROTOCOL_VERSION,
                         .version = std::string(kWorkerVersion),
                         .session = worker.desktop.current_session(),
                         .user = env_user_name(worker.desktop),
                         .interactive = worker.desktop.input_desktop_is_default(),
                         .screen = worker.desktop.virtual_screen()};
}

// Read anew for each State op. The size is that of the primary screen, whereas `worker_hello`
// gives the whole virtual screen.
protocol::DesktopNow desktop_state(WorkerContext& worker) {
  protocol::DesktopNow now;
  now.usable = worker.signals.session_usable_state();
  now.session = worker.desktop.current_session();
  now.user = env_user_name(worker.desktop);
  const auto dpi = worker.desktop.primary_dpi();
  // Per cent of 96 dpi, where adding 48 rounds to the nearest whole number: 144 gives 150, and 110
  // gives 11048 / 96 = 115 instead of the 114 of plain division. An unknown dpi counts as 100.
  now.screen.scale = dpi ? (*dpi * 100 + 48) / 96 : 100;
  const Size primary = worker.desktop.primary_screen_size();
  // Clamped before the cast, since a negative size would turn into a huge unsigned one: -1 would
  // become 4294967295.
  now.screen.width = static_cast<std::uint32_t>(std::max(primary.width, 0));
  now.screen.height = static_cast<std::uint32_t>(std::max(primary.height, 0));
  return now;
}

WorkerOutcome<json::Value> open_app(WorkerContext& worker, const std::string& app,
                                    const std::optional<std::string>& context,
                                    const protocol::AppProfile* profile,
                                    const std::vector<std::string>& args) {
  // Comes before anything is reset, so a refused open leaves the handles and rules of the app in
  // use as they were.
  if (worker.signals.paused()) return error("tests are paused on this desktop (its Tavolin tray icon)");
  worker.elements.clear_table();
  worker.sap_handles.clear();
  worker.state.dismiss_rules.clear();
  // Declared out here because `chosen` may point into it until the plan is made.
  std::optional<protocol::AppProfile> registered;
  if (profile == nullptr) {
    if (auto found = protocol::find_profile(worker.state.profiles, app))
      registered = std::move(found->second);
  }
  // A profile sent with the op wins over a registered one of that name. Null means neither exists,
  // and the app must then be an installed one.
  const protocol::AppProfile* chosen = profile != nullptr ? profile : (registered ? &*registered : nullptr);
  auto plan = resolve_app_to_start(worker.app_sources, worker.installed.list(), app, chosen, args);
  // The tables and rules are already empty at this point, so a failed lookup still costs the
  // caller its old handles, but the tray text hasn't been changed yet.
  if (!plan) return error(plan.error().text());
  // Copied out because the plan is moved into `launch_app` below.
  const std::string title = plan.value().title;
  // Set before the launch, so the tray names the app while it is still starting. Context "Login"
  // and title "Editor" give "Login in Editor".
  worker.signals.tray_show_text(context ? *context + " in " + title : title);
  auto window = launch_app(worker, std::move(plan).value());
  if (!window) {
    // Takes back the text set above, as no app is running for the test.
    worker.signals.tray_show_text(std::string(kIdleStatus));
    return std::move(window).error();
  }
  // Begun only once the app has its window, so a failed open starts no watch that nobody would
  // end.
  worker.signals.begin_watch();
  return protocol::encode_answer(window.value());
}

// The branches are sorted out at compile time, so each one sees its own request type and may use
// fields the other ops don't have.
WorkerOutcome<json::Value> dispatch_op(WorkerContext& worker, const protocol::Op& op) {
  return std::visit(
      [&](const auto& request) -> WorkerOutcome<json::Value> {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, protocol::op::Hello>) {
          return protocol::encode_answer(worker_hello(worker));
        } else if constexpr (std::is_same_v<T, protocol::op::Apps>) {
          return protocol::encode_answer(apps_with_profiles(worker.installed.list(), worker.state.profiles));
        } else if constexpr (std::is_same_v<T, protocol::op::Open>) {
          // The null profile makes `open_app` look for a registered one by the app's name.
          return open_app(worker, request.app, request.context, nullptr, {});
        } else if constexpr (std::is_same_v<T, protocol::op::StartApp>) {
          return open_app(worker, request.app, request.context, request.profile ? &*request.profile : nullptr,
                          request.args);
        } else if constexpr (std::is_same_v<T, protocol::op::SetProfiles>) {
          // Replaces the whole set, so a profile left out is gone. The app list and the next open
          // use the new set; an app already open isn't touched.
          worker.state.profiles = request.profiles;
          return json::Value();
        } else if constexpr (std::is_same_v<T, protocol::op::Close>) {
          return close_op(worker);
        } else if constexpr (std::is_same_v<T, protocol::op::Find>) {
          return find_op(worker, request.query);
        } else if constexpr (std::is_same_v<T, protocol::op::Ready>) {
          return ready_op(worker, request);
        } else if constexpr (std::is_same_v<T, protocol::op::Windows>) {
          return protocol::encode_answer(windows_reply(worker));
        } else if constexpr (std::is_same_v<T, protocol::op::Click>) {
          return click_with_retries(worker, request.element, request.count, std::nullopt);
        } else if constexpr (std::is_same_v<T, protocol::op::ClickButton>) {
          return click_with_retries(worker, request.element, request.count, request.button);
        } else if constexpr (std::is_same_v<T, protocol::op::ClickAt>) {
          WorkerPointClick desktop(worker);
          return null_of(
              client::click_window_point(desktop, request.x, request.y, request.count, std::nullopt));
        } else if constexpr (std::is_same_v<T, protocol::op::ClickAtButton>) {
          WorkerPointClick desktop(worker);
          return null_of(
              client::click_window_point(desktop, request.x, request.y, request.count, request.button));
        } else if constexpr (std::is_same_v<T, protocol::op::Drag>) {
          return drag_op(worker, request.from, request.to);
        } else if constexpr (std::is_same_v<T, protocol::op::Fill>) {
          return fill_with_retries(worker, request.element, request.value);
        } else if constexpr (std::is_same_v<T, protocol::op::Clear>) {
          return fill_with_retries(worker, request.element, std::string());
        } else if constexpr (std::is_same_v<T, protocol::op::Hover>) {
          return hover_op(worker, request.element);
        } else if constexpr (std::is_same_v<T, protocol::op::Check>) {
          return check_op(worker, request);
        } else if constexpr (std::is_same_v<T, protocol::op::Select>) {
          return select_op(worker, request);
        } else if constexpr (std::is_same_v<T, protocol::op::Scroll>) {
          return scroll_op(worker, request);
        } else if constexpr (std::is_same_v<T, protocol::op::Press>) {
          return input_op(worker, [&](platform::InputDevice& input) {
            return desktop::input::press_keys(input, worker.clock, request.key);
          });
        } else if constexpr (std::is_same_v<T, protocol::op::Type>) {
          return input_op(worker, [&](platform::InputDevice& input) {
            return desktop::input::type_text(input, worker.clock, request.text);
          });
        } else if constexpr (std::is_same_v<T, protocol::op::Screenshot>) {
          return screenshot_op(worker, request);
        } else if constexpr (std::is_same_v<T, protocol::op::Frame>) {
          return frame_op(worker, request);
        } else if constexpr (std::is_same_v<T, protocol::op::Snapshot>) {
          return snapshot_op(worker);
        } else if constexpr (std::is_same_v<T, protocol::op::ReadText>) {
          return read_text_op(worker, request.element);
        } else if constexpr (std::is_same_v<T, protocol::op::ReadTable>) {
          return read_table_op(worker, request.query);
        } else if constexpr (std::is_same_v<T, protocol::op::SetDismissRules>) {
          // Replaces the earlier rules instead of adding to them, and the next open, close or
          // clean empties them again.
          worker.state.dismiss_rules = request.rules;
          return json::Value();
        } else if constexpr (std::is_same_v<T, protocol::op::DetachToConsole>) {
          // Nothing in the worker's state changes here: the op consists of sending this one line
          // through `worker.errors`.
          worker.errors(kDetachLine);
          return json::Value();
        } else if constexpr (std::is_same_v<T, protocol::op::State>) {
          return protocol::encode_answer(desktop_state(worker));
        } else if constexpr (std::is_same_v<T, protocol::op::Notice>) {
          worker.signals.set_tray_notice(request.text);
          return json::Value();
        } else {
          // An op type added to the variant without a branch of its own stops the build here;
          // otherwise it would fall into this branch and be handled as a Clean.
          static_assert(std::is_same_v<T, protocol::op::Clean>);
          return clean_op(worker, request);
        }
      },
      op);
}

}  // namespace tav::desktop::worker
