/*
 * Turns polled key, button and focus states into an ordered list of raw steps. Each poll handles a
 * window change first, then clicks, then the focused field, then key presses. Text is not recorded
 * key by key: one pending fill follows the value of the focused edit and becomes a step only when
 * it is flushed. A window change or click flushes it before adding its own step, so the fill stays
 * ahead of the action that ended it. The command functions run the polls until the stop flag is
 * set, then finish flushes the last fill and the document is written.
 */
#include "desktop/record/recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/element/describe.h"
#include "desktop/element/query_text.h"
#include "desktop/element/roles.h"
#include "desktop/element/spy.h"
#include "desktop/keys/shell_chord.h"

namespace tav::desktop::record {

namespace {

struct NamedKey {
  std::string_view name;
  int code;
};

// named_keys uses one index for this table and for named_down_, so both arrays must keep the same
// length. The names go into the recorded chord as they stand here.
constexpr std::array<NamedKey, 25> kNamedKeys{{
    {"Enter", 13},   {"Tab", 9},        {"Escape", 27},    {"Backspace", 8},   {"Delete", 46},
    {"ArrowUp", 38}, {"ArrowDown", 40}, {"ArrowLeft", 37}, {"ArrowRight", 39}, {"Home", 36},
    {"End", 35},     {"PageUp", 33},    {"PageDown", 34},  {"F1", 112},        {"F2", 113},
    {"F3", 114},     {"F4", 115},       {"F5", 116},       {"F6", 117},        {"F7", 118},
    {"F8", 119},     {"F9", 120},       {"F10", 121},      {"F11", 122},       {"F12", 123},
}};

// Windows virtual key codes of the mouse buttons; 3 is left out because it is the Control-Break
// code. The position is the button number stored in step::Click and also indexes kButtonNames and
// buttons_down_, so the orders must agree.
constexpr std::array<int, 3> kButtonKeys{1, 2, 4};
constexpr std::array<std::string_view, 3> kButtonNames{"left", "right", "middle"};
constexpr int kVkShift = 16;
constexpr int kVkControl = 17;
constexpr int kVkAlt = 18;
constexpr int kVkSpace = 32;
// Applied to each axis separately and inclusive: after a click at (100, 100), one at (108, 92) can
// still be a repeat, one at (109, 100) cannot.
constexpr std::int32_t kClickSlop = 8;

std::string trimmed_copy(std::string_view text) { return std::string(text::trim_white_space(text)); }

// Decides whether focus is still in the field of the pending fill. The comparison is exact, and
// class name, container and password flag play no part in it.
bool same_field(const RecordedElement& left, const RecordedElement& right) {
  return left.role == right.role && left.name == right.name && left.automation_id == right.automation_id &&
         left.window == right.window;
}

}  // namespace

// A system time of 100 gives 200, 500 stays 500 and 5000 gives 1000.
std::uint32_t double_click_window(std::uint32_t system_ms) {
  return std::clamp<std::uint32_t>(system_ms, 200, 1000);
}

Recorder::Recorder(uia::UiaClient& client, uia::Desk& desk, RecordScreen& screen,
                   const RecordOptions& options, uia::SapElementLookup sap_element)
    : client_(client),
      desk_(desk),
      screen_(screen),
      options_(options),
      sap_element_(std::move(sap_element)),
      double_click_ms_(double_click_window(screen.double_click_time_ms())) {
  // A blank app option leaves filter_ unset, which also selects the general banner. finish then
  // names the app after the first title seen.
  std::string app = trimmed_copy(options.app);
  if (!app.empty()) filter_ = std::move(app);
}

bool Recorder::is_target(const uia::WindowInfo& window) const {
  return uia::window_matches_filter(filter_, window.title, window.process_path);
}

// True only on the poll where the state goes from up to down, so a held key counts once. The
// stored state changes on every call, so callers run this before deciding whether to ignore the
// press.
bool Recorder::edge(bool& was_down, bool down_now) {
  bool pressed = down_now && !was_down;
  was_down = down_now;
  return pressed;
}

// Ends the pending fill, if there is one, and adds a step only when something was typed; merely
// focusing a field leaves no trace.
void Recorder::flush_pending_fill(std::string& err) {
  if (!pending_) return;
  // Taken out and cleared first, so a second flush finds nothing and cannot record the fill twice.
  PendingFill fill = std::move(*pending_);
  pending_.reset();
  if (!fill.typed) return;
  if (is_password_field(fill.element)) {
    err +=
        "[record] fill password field " + text::quoted(fill.element.name) + " -> app.secret(\"password\")\n";
    // follow_focus does not read the value of a password field, so the step carries empty text and
    // the progress line shows only the field's name.
    steps_.emplace_back(step::Fill{std::move(fill.element), ""});
  } else {
    err += "[record] fill " + text::quoted(fill.element.name) + " = " + text::quoted(fill.current) + "\n";
    steps_.emplace_back(step::Fill{std::move(fill.element), std::move(fill.current)});
  }
}

// Tries the SAP lookup first, when one was given, and falls back to UI Automation if it finds
// nothing. A root window outside the filter ends the search at once. The window UI Automation
// reports is checked again, because the first check is skipped when no root window or its info is
// available.
std::optional<RecordedElement> Recorder::clicked_element(Point point) {
  if (std::uint64_t root = desk_.root_window_at(point)) {
    if (auto info = desk_.window_info(root)) {
      if (!is_target(*info)) return std::nullopt;
      // SAP GUI Scripting tells no password field by a flag; the field's type does (GuiPasswordField).
      if (auto sap = sap_element_ ? sap_element_(*info, point) : std::nullopt)
        return recorded_element_from(sap->description, /*password=*/false);
    }
  }
  auto at = uia::element_at_point(client_, desk_, point);
  if (!at || !is_target(at->window)) return std::nullopt;
  bool password = uia::current_bool(*at->element, uia::property::kIsPassword).value_or(false);
  return recorded_element_from(at->description, password);
}

void Recorder::record_click(RecordedElement element, std::uint8_t button, Point point, std::string& err) {
  std::string window = trimmed_copy(element.window);
  if (!first_title_ && !window.empty()) first_title_ = window;
  // Must come before the new click is added, so that text typed in the previous field is replayed
  // before the click that left it.
  flush_pending_fill(err);
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(desk_.clock().monotonic_now().time_since_epoch())
          .count());
  std::string_view button_name = kButtonNames[button];
  // A repeat needs the same button, a short enough gap and a nearby point. The stored time stays
  // that of the first click: with a 500 ms window, clicks at 0, 200 and 400 ms make one step with
  // count 3, and a click at 600 ms starts a new one.
  if (last_click_ && last_click_->button == button && now - last_click_->time_ms <= double_click_ms_ &&
      std::abs(point.x - last_click_->point.x) <= kClickSlop &&
      std::abs(point.y - last_click_->point.y) <= kClickSlop && last_click_->index < steps_.size()) {
    if (auto* click = std::get_if<step::Click>(&steps_[last_click_->index])) {
      ++click->count;
      err += "[record] click x" + std::to_string(click->count) + " (" + std::string(button_name) + ") on " +
             element.role + " " + text::quoted(element.name) + "\n";
      return;
    }
  }
  // The index is the size before the append, which is the position the new click is about to take.
  last_click_ = LastClick{point, button, now, steps_.size()};
  err += "[record] click (" + std::string(button_name) + ") on " + element.role + " " +
         text::quoted(element.name) + "\n";
  steps_.emplace_back(step::Click{std::move(element), 1, button});
}

// Used only for password fields, where typing is noticed from key states instead of the value. The
// ranges cover the digit and letter keys, then the numeric keypad. One edge is enough to mark the
// fill as typed, so overlapping key presses need no separate tracking.
bool Recorder::typing_keys_down() {
  for (int code = 0x30; code <= 0x5A; ++code) {
    if (screen_.key_down(code)) return true;
  }
  for (int code = 0x60; code <= 0x6F; ++code) {
    if (screen_.key_down(code)) return true;
  }
  return screen_.key_down(kVkSpace);
}

void Recorder::follow_focus(const uia::WindowInfo& foreground, std::string& err) {
  auto focused = client_.automation().focused_element();
  // When focus cannot be read, the pending fill is kept, and a later poll can carry on with it.
  if (!focused || !focused.value()) return;
  const uia::UiElement& element = *focused.value();
  uia::ElementDescription description = uia::describe_element(client_, element, foreground);
  // Focus on anything but an edit ends the fill.
  if (protocol::canonical_role(description.role) != "edit") {
    flush_pending_fill(err);
    return;
  }
  bool password_flag = uia::current_bool(element, uia::property::kIsPassword).value_or(false);
  RecordedElement field = recorded_element_from(description, password_flag);
  bool password = is_password_field(field);
  // The value of a password field is never asked for, so it cannot reach the steps or the progress
  // lines.
  std::string value =
      password ? std::string() : uia::current_text(element, uia::property::kValue).value_or("");
  if (pending_ && same_field(pending_->element, field)) {
    if (password) {
      if (edge(typing_down_, typing_keys_down())) pending_->typed = true;
    } else if (value != pending_->current) {
      pending_->current = std::move(value);
      // Compared with the value found when the field gained focus, not with the last poll. Going
      // from "ab" to "abc" marks the fill as typed; going back to "ab" clears the mark, and no
      // step results.
      pending_->typed = pending_->current != pending_->baseline;
    }
    return;
  }
  flush_pending_fill(err);
  // The value already in the field is the baseline, so prefilled text does not count as typed.
  pending_ = PendingFill{std::move(field), value, value, false};
}

void Recorder::named_keys(const std::string& title, std::string& err) {
  bool control = screen_.key_down(kVkControl);
  bool shift = screen_.key_down(kVkShift);
  bool alt = screen_.key_down(kVkAlt);
  for (std::size_t index = 0; index < kNamedKeys.size(); ++index) {
    const NamedKey& key = kNamedKeys[index];
    // The edge is taken before the filters below, so an ignored key is still remembered as down.
    if (!edge(named_down_[index], screen_.key_down(key.code))) continue;
    std::string chord;
    if (control) chord += "Control+";
    if (alt) chord += "Alt+";
    if (shift) chord += "Shift+";
    chord += key.name;
    // While a fill is pending, these keys edit its text, and the result shows in the value. With
    // Control or Alt held they are recorded as presses.
    if (!control && !alt && pending_ && (key.name == "Backspace" || key.name == "Delete")) continue;
    if (keys::shell_chord_message(chord)) continue;
    // These keys usually leave or submit the field, so the fill has to come before the press in
    // the steps.
    if (key.name == "Tab" || key.name == "Escape" || key.name == "Enter") flush_pending_fill(err);
    err += "[record] press: " + chord + "\n";
    steps_.emplace_back(step::Press{std::move(chord), title});
  }
}

void Recorder::letter_chords(const std::string& title, std::string& err) {
  bool control = screen_.key_down(kVkControl);
  bool alt = screen_.key_down(kVkAlt);
  // Control with Alt is how Windows reports AltGr, which types characters, so it is not taken as a
  // chord. Clearing the states means a letter already held when Control goes down counts as a new
  // press.
  if (!control || alt) {
    letters_down_.fill(false);
    return;
  }
  bool shift = screen_.key_down(kVkShift);
  for (int letter = 0; letter < 26; ++letter) {
    if (!edge(letters_down_[static_cast<std::size_t>(letter)], screen_.key_down('A' + letter))) continue;
    char lower = static_cast<char>('a' + letter);
    std::string chord = std::string(shift ? "Control+Shift+" : "Control+") + lower;
    // Select all, copy, paste and cut inside a pending field are left to the fill, which picks up
    // the resulting value.
    if (pending_ && (lower == 'a' || lower == 'c' || lower == 'v' || lower == 'x')) continue;
    if (keys::shell_chord_message(chord)) continue;
    flush_pending_fill(err);
    err += "[record] press: " + chord + "\n";
    steps_.emplace_back(step::Press{std::move(chord), title});
  }
}

void Recorder::poll(std::string& err) {
  screen_.handle_messages();
  std::optional<uia::WindowInfo> foreground;
  if (std::uint64_t window = screen_.foreground_window()) {
    if (auto info = desk_.window_info(window); info && is_target(*info)) foreground = std::move(info);
  }
  std::string title = foreground ? trimmed_copy(foreground->title) : std::string();
  if (foreground && !title.empty()) {
    if (!first_title_) first_title_ = title;
    // last_title_ is kept while another app is in front, so coming back to the same title adds no
    // second step.
    if (title != last_title_) {
      flush_pending_fill(err);
      err += "[record] window: " + title + "\n";
      steps_.emplace_back(step::WindowChange{title});
      last_title_ = title;
    }
  }
  for (std::size_t index = 0; index < kButtonKeys.size(); ++index) {
    // The state is updated even if the cursor cannot be read or the click lands outside the
    // filter, so a held button is not taken for a new click later.
    if (!edge(buttons_down_[index], screen_.key_down(kButtonKeys[index]))) continue;
    auto point = screen_.cursor();
    if (!point) continue;
    if (auto element = clicked_element(*point))
      record_click(std::move(*element), static_cast<std::uint8_t>(index), *point, err);
  }
  // Keys and focus are followed only while a target window is in front; what is typed into other
  // apps is not recorded.
  if (foreground) {
    follow_focus(*foreground, err);
    named_keys(title, err);
    letter_chords(title, err);
  }
}

std::string Recorder::finish(std::string& err) {
  flush_pending_fill(err);
  RecordOptions options = options_;
  if (trimmed_copy(options.app).empty()) options.app = first_title_.value_or("");
  return write_recorded_test(options, steps_);
}

std::string record_banner(const std::optional<std::string>& filter) {
  if (!filter) {
    return "Recording desktop actions in the foreground app. Interact with the app; press Ctrl-C to stop and "
           "generate Test TOML.";
  }
  return "Recording desktop actions in " + text::quoted(*filter) +
         ". Interact with the app; press Ctrl-C to stop and generate Test TOML.";
}

std::string run_record_loop(Recorder& recorder, uia::Desk& desk, const std::atomic<bool>& stop,
                            const std::function<void(std::string_view)>& err) {
  err(record_banner(recorder.filter()) + "\n");
  while (!stop.load()) {
    std::string lines;
    recorder.poll(lines);
    if (!lines.empty()) err(lines);
    time::sleep_thread_for(desk.clock(), std::chrono::milliseconds(kRecordPollMs));
  }
  // The last fill is flushed inside finish, so its progress line appears only now and needs a
  // separate write.
  std::string lines;
  std::string document = recorder.finish(lines);
  if (!lines.empty()) err(lines);
  return document;
}

int write_record_output(const std::string& document, std::size_t events,
                        const std::optional<std::string>& path,
                        const std::function<void(std::string_view)>& out,
                        const std::function<void(std::string_view)>& err) {
  if (!path) {
    out(document);
    return 0;
  }
  // Binary mode keeps line feeds as they are on Windows. An existing file is replaced.
  std::FILE* file = std::fopen(path->c_str(), "wb");
  int error = file == nullptr ? errno : 0;
  if (file != nullptr) {
    bool written = std::fwrite(document.data(), 1, document.size(), file) == document.size();
    if (!written) error = errno != 0 ? errno : EIO;
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write. An earlier error is kept, as it is nearer the cause.
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  }
  if (error != 0) {
    err("error: writing " + *path + ": " + std::generic_category().message(error) + "\n");
    return 1;
  }
  err("Wrote recorded Test TOML (" + std::to_string(events) + " events) to " + *path + "\n");
  return 0;
}

int run_record(const RecordOptions& options, const std::optional<std::string>& path,
               uia::Com<std::unique_ptr<uia::Automation>> automation, RecordEnvironment& environment) {
  if (environment.worker_window_present) environment.err(std::string(uia::desktop_tests_warning()) + "\n");
  if (!automation || !automation.value()) {
    std::string reason = automation ? std::string("no automation client") : automation.error().text;
    environment.err("error: initializing UI Automation: " + reason + "\n");
    return 1;
  }
  // The recorder holds a reference to the client, so the client must be declared first and outlive
  // it.
  uia::UiaClient client(std::move(automation.value()));
  Recorder recorder(client, environment.desk, environment.screen, options, environment.sap_element);
  std::string document = run_record_loop(recorder, environment.desk, environment.stop, environment.err);
  // The count is of raw steps, taken after finish, so it includes a fill flushed at the end.
  return write_record_output(document, recorder.steps().size(), path, environment.out, environment.err);
}

}  // namespace tav::desktop::record
