/*
 * Follows the mouse poll by poll, turns the control under it into a selector with a match count,
 * and reports it as text and as a frame on the screen. `Spy::poll` first settles the keys and the
 * frozen state, and only a live spy goes on to `inspect`, which hands what it found to `show`.
 * `show` stores the printed control and its summary together, and the copy chord later takes its
 * selector from that summary. Text is gathered in strings during a poll and written by
 * `run_spy_loop` after it.
 */
#include "desktop/element/spy.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/element/describe.h"
#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

constexpr std::uint64_t kMinInterval = 50;
constexpr std::uint64_t kMaxInterval = 5000;

void add_line(std::string& text, std::string_view label, std::string_view value) {
  if (!text.empty()) text += '\n';
  text += label;
  text += value;
}

// A value that is absent or only white space leaves no line at all; any other is printed trimmed.
void add_optional(std::string& text, std::string_view label, const std::optional<std::string>& value) {
  if (!value) return;
  std::string_view trimmed = text::trim_white_space(*value);
  if (!trimmed.empty()) add_line(text, label, trimmed);
}

// Every field but the rectangle and the summary.
bool same_control(const InspectedElement& left, const InspectedElement& right) { return left == right; }

// A failed search counts as 0, just like a search without a match. The count covers the given
// window only, not the whole desktop.
std::uint32_t count_matches(UiaClient& client, const protocol::Query& query, const WindowInfo& window) {
  auto found = find_elements(client, query, std::vector<WindowInfo>{window}, 0);
  return found ? static_cast<std::uint32_t>(found.value().size()) : 0;
}

}  // namespace

std::uint32_t clamp_spy_interval(std::uint64_t requested_ms) {
  // The clamp works on 64 bits before the narrowing, so a request of 4294967296 becomes 5000
  // instead of wrapping to 0 first.
  return static_cast<std::uint32_t>(std::clamp(requested_ms, kMinInterval, kMaxInterval));
}

std::string spy_banner(const std::optional<std::string>& filter, std::uint32_t interval_ms) {
  std::string where = filter ? "in " + text::quoted(*filter) : std::string("under the cursor");
  return "Spying controls " + where + " (polling every " + std::to_string(interval_ms) +
         " ms). Hover a control; press Ctrl+Shift+C to freeze & copy selector, Esc to resume, Ctrl-C to "
         "stop.";
}

SpySummary spy_summary(const InspectedElement& element, std::uint32_t count_plain, bool has_window,
                       std::uint32_t count_within) {
  // The window part is taken only when it helps. Counts of 0 plain and 1 within take it, and so do
  // 3 and 1; 3 and 3 do not, since nothing is narrowed, and a plain count of 1 is unique already.
  bool use_within = has_window && ((count_plain == 0 && count_within != 0) ||
                                   (count_plain >= 2 && count_within > 0 && count_within < count_plain));
  SpySummary summary;
  summary.query = query_from_element(element, use_within);
  // The count must follow the same choice as the query, so that the number shown belongs to the
  // selector shown.
  summary.count = use_within ? count_within : count_plain;
  summary.selector = query_text(summary.query);
  summary.uniqueness = uniqueness_hint(summary.count, summary.query.automation_id.has_value(),
                                       summary.query.within.has_value());
  return summary;
}

std::string uniqueness_hint(std::uint32_t count, bool has_automation_id, bool has_within) {
  if (count == 0) return "matches: 0 \u2014 control may not be in the UIA control view";
  if (count == 1) return "matches: 1";
  // The hint names what the query still lacks: 3 matches with an automationId but no window part
  // give "narrow with within".
  std::string_view hint = !has_automation_id && !has_within  ? "narrow with within/automationId"
                          : has_automation_id && !has_within ? "narrow with within"
                          : !has_automation_id               ? "narrow with automationId/window"
                                                             : "narrow with window or exact: true";
  return "matches: " + std::to_string(count) + " \u2014 " + std::string(hint);
}

std::string spy_display_text(const InspectedElement& element, const SpySummary& summary) {
  std::string text;
  add_optional(text, "source:       ", element.framework);
  add_optional(text, "window:       ", element.window_title);
  add_line(text, "role:         ",
           element.role.empty() ? std::string_view("unknown") : std::string_view(element.role));
  add_optional(text, "name:         ", element.name);
  add_optional(text, "automationId: ", element.automation_id);
  add_optional(text, "className:    ", element.class_name);
  // Three states: an unknown one prints no line, so "false" means that the control did report
  // itself disabled.
  if (element.enabled) add_line(text, "enabled:      ", *element.enabled ? "true" : "false");
  add_optional(text, "value:        ", element.value);
  if (!element.patterns.empty()) {
    std::string patterns;
    for (const std::string& name : element.patterns) {
      if (!patterns.empty()) patterns += ", ";
      patterns += name;
    }
    add_line(text, "patterns:     ", patterns);
  }
  add_line(text, "selector:     ", summary.selector);
  add_line(text, "uniqueness:   ", summary.uniqueness);
  return text;
}

void Spy::hide_frame() {
  if (!frame_shown_) return;
  screen_.hide_frame();
  frame_shown_ = false;
}

void Spy::place_frame(const Rect& rect) {
  // An empty rectangle takes the frame away, as otherwise it would stay around the control framed
  // before.
  if (rect.width <= 0 || rect.height <= 0) {
    hide_frame();
    return;
  }
  // Both tests are needed: `frame_` keeps its old value after hiding, so the same rectangle must
  // be shown again once the frame was hidden.
  if (frame_shown_ && frame_ == rect) return;
  screen_.show_frame(rect);
  frame_shown_ = true;
  frame_ = rect;
}

void Spy::poll(std::string& out, std::string& err) {
  screen_.handle_messages();
  bool chord = screen_.key_down(kVkControl) && screen_.key_down(kVkShift);
  bool c_down = chord && screen_.key_down(kVkC);
  // Acts only on the poll that first sees the whole chord down. Held over three polls, it freezes
  // on the first and changes nothing on the next two.
  if (c_down && !c_was_down_) {
    if (frozen_) {
      err += "Resumed live spy.\n";
      frozen_ = false;
    } else if (!current_) {
      err += "No control selected yet \u2014 hover over a control first.\n";
    } else {
      // `show` sets `summary_` whenever it sets `current_`, so the test of `current_` covers this
      // access. Neither is cleared when the cursor leaves the control, so what is copied is the
      // control printed last.
      auto copied = screen_.copy_text(summary_->selector);
      if (copied) {
        out +=
            "Copied to clipboard (frozen \u2014 press Ctrl+Shift+C or Esc to resume): " + summary_->selector +
            "\n";
      } else {
        err += "warning: could not copy to clipboard (" + copied.error().text() +
               "); selector frozen: " + summary_->selector + "\n";
      }
      // The spy freezes after a failed copy too, which leaves the selector in the message for
      // copying by hand.
      frozen_ = true;
    }
  }
  c_was_down_ = c_down;
  bool esc_down = screen_.key_down(kVkEscape);
  bool esc_pressed = esc_down && !esc_was_down_;
  // Stored before the frozen return below, so that an Esc held down counts as one press in a
  // frozen spy as well.
  esc_was_down_ = esc_down;
  // A spy resumed by Esc or by the chord goes on to `inspect` in this same poll. A frozen one
  // returns and leaves the frame and the stored control as they are.
  if (esc_pressed && frozen_) {
    err += "Resumed live spy.\n";
    frozen_ = false;
  } else if (frozen_) {
    return;
  }
  inspect(out);
}

void Spy::inspect(std::string& out) {
  auto cursor = screen_.cursor();
  if (!cursor) {
    hide_frame();
    return;
  }
  // When the root window or its details cannot be had, or the SAP lookup finds nothing, control
  // falls through to UI Automation below. A window that fails the filter ends the poll here,
  // before either looks inside it.
  if (std::uint64_t root = desk_.root_window_at(*cursor)) {
    if (auto info = desk_.window_info(root)) {
      if (!window_matches_filter(filter_, info->title, info->process_path)) {
        hide_frame();
        return;
      }
      if (auto sap = sap_element_ ? sap_element_(*info, *cursor) : std::nullopt) {
        InspectedElement element = inspected_from(sap->description);
        // The counts come with the lookup, so nothing is searched here. A missing `count_within`
        // says that there is no window part, and the 0 in its place is then not used.
        const SpySummary summary = spy_summary(element, sap->count_plain, sap->count_within.has_value(),
                                               sap->count_within.value_or(0));
        show(std::move(element), summary, sap->description.bounds, out);
        return;
      }
    }
  }
  auto at = element_at_point(client_, desk_, *cursor);
  if (!at || !window_matches_filter(filter_, at->window.title, at->window.process_path)) {
    hide_frame();
    return;
  }
  InspectedElement element = inspected_from(at->description);
  // These searches run on every live poll that gets here, even with the mouse at rest, because the
  // comparison with the last control comes later, in `show`.
  std::uint32_t count_plain = count_matches(client_, query_from_element(element, false), at->window);
  bool has_window = element.window_identity.has_value();
  std::uint32_t count_within =
      has_window ? count_matches(client_, query_from_element(element, true), at->window) : 0;
  // The summary must be built before `element` is moved into `show`.
  const SpySummary summary = spy_summary(element, count_plain, has_window, count_within);
  show(std::move(element), summary, at->description.bounds, out);
}

// Frames the control and prints it when it is another than the one shown last.
void Spy::show(InspectedElement element, const SpySummary& summary, const Rect& bounds, std::string& out) {
  // Placed before the comparison, so that the frame follows a control that moves although nothing
  // new is printed.
  place_frame(bounds);
  // The summary takes no part in this test: if only the number of matches changed, nothing is
  // printed and the stored summary stays.
  if (current_ && same_control(*current_, element)) return;
  out += "---\n" + spy_display_text(element, summary) + "\n";
  current_ = std::move(element);
  summary_ = summary;
}

int run_spy_loop(Spy& spy, Desk& desk, const std::optional<std::string>& filter, std::uint64_t interval_ms,
                 const std::atomic<bool>& stop, const SpyOutput& output) {
  std::uint32_t interval = clamp_spy_interval(interval_ms);
  output.err(spy_banner(filter, interval) + "\n");
  // The flag is read once per round, so a stop set during the pause takes effect when the pause
  // ends.
  while (!stop.load()) {
    std::string out;
    std::string err;
    spy.poll(out, err);
    if (!err.empty()) output.err(err);
    if (!out.empty()) output.out(out);
    time::sleep_thread_for(desk.clock(), std::chrono::milliseconds(interval));
  }
  spy.hide_frame();
  output.err("Spy stopped.\n");
  return 0;
}

std::string_view desktop_tests_warning() {
  return "warning: this session runs desktop tests (the Tavolin tray icon): choose \"Pause tests on this "
         "desktop\" "
         "there first: your mouse and keyboard end a test that runs meanwhile, and desktop record would "
         "record its "
         "input";
}

int run_spy(const std::optional<std::string>& filter, std::uint64_t interval_ms,
            Com<std::unique_ptr<Automation>> automation, SpyEnvironment& environment,
            const SpyOutput& output) {
  if (environment.worker_window_present) output.err(std::string(desktop_tests_warning()) + "\n");
  // Two failures end here: an error from the creation, and a success that holds a null client.
  if (!automation || !automation.value()) {
    std::string reason = automation ? std::string("no automation client") : automation.error().text;
    output.err("error: initializing UI Automation: " + reason + "\n");
    return 1;
  }
  // `spy` keeps a reference to `client`, so `client` must be declared first and is destroyed last.
  UiaClient client(std::move(automation.value()));
  Spy spy(client, environment.desk, environment.screen, filter, environment.sap_element);
  return run_spy_loop(spy, environment.desk, filter, interval_ms, environment.stop, output);
}

}  // namespace tav::desktop::uia
