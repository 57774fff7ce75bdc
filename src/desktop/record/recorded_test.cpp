/*
 * Turns a recorded sequence of desktop steps into the TOML text of a test document.
 * `write_recorded_test` lets `normalize_steps` drop and merge raw steps, picks the document's app,
 * name and owner, and feeds the remaining steps to a `Writer`, which opens a named step when the
 * window changes and collects the script lines. Secrets noted on the way become the closing table.
 * Headers and merges depend on neighbouring steps, so the steps must come in recorded order.
 */
#include "desktop/record/recorded_test.h"

#include <array>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "core/spec_kind.h"
#include "desktop/element/query_text.h"
#include "desktop/element/roles.h"
#include "desktop/keys/shell_chord.h"
#include "desktop/protocol/names.h"

namespace tav::desktop::record {

namespace {

// Step names are cut to this many bytes (at a character boundary); the document's name is not.
constexpr std::size_t kMaxStepNameBytes = 48;

std::string_view trimmed(std::string_view text) { return text::trim_white_space(text); }

// Gives a view into the step, which must outlive it. The last line takes whatever is left to be a
// `Press`; another kind of step would make `std::get` throw.
std::string_view window_of(const RecordedStep& step) {
  if (const auto* change = std::get_if<step::WindowChange>(&step)) return change->title;
  if (const auto* click = std::get_if<step::Click>(&step)) return click->element.window;
  if (const auto* fill = std::get_if<step::Fill>(&step)) return fill->element.window;
  return std::get<step::Press>(step).window;
}

// What carries over from step to step while the script is written. `last_window` is unset until
// the first header; the sets keep step names unique and list a secret once.
struct Writer {
  std::vector<std::string> lines;
  std::optional<std::string> last_window;
  std::set<std::string> step_names;
  std::set<std::string> secrets;

  // Opens a step for `window` unless its title is blank or equals the last header's, ASCII case
  // ignored. The lines that follow then stay under the current step.
  void step_header(std::string_view window) {
    std::string_view title = trimmed(window);
    if (title.empty() || (last_window && uia::ascii_lower(*last_window) == uia::ascii_lower(title))) return;
    // The cut can leave a `-` at the end, which the loop strips before the empty case is tested.
    std::string base(text::clip_bytes(protocol::app_slug(title), kMaxStepNameBytes));
    while (!base.empty() && base.back() == '-') base.pop_back();
    if (base.empty()) base = "window";
    std::string name = base;
    // Coming back to an earlier window needs a fresh name: with `editor` and `editor-2` taken, the
    // third visit gets `editor-3`. The suffix is added after the cut, so such a name can exceed
    // the byte limit.
    for (int suffix = 2; step_names.contains(name); ++suffix) name = base + "-" + std::to_string(suffix);
    step_names.insert(name);
    if (!lines.empty()) lines.emplace_back();
    lines.push_back("app.step(" + text::json_quoted(name) + ");");
    last_window = std::string(title);
  }
};

}  // namespace

RecordedElement recorded_element_from(const uia::ElementDescription& description, bool password) {
  return RecordedElement{description.role,
                         description.name,
                         description.automation_id,
                         description.class_name,
                         description.window,
                         description.within,
                         password};
}

// Goes from sure signs to a guess: the flag recorded with the element, the class of SAP GUI
// password fields, and last, for edit fields only, a telling word in the name or automation id.
bool is_password_field(const RecordedElement& element) {
  if (element.password) return true;
  if (uia::ascii_lower(element.class_name) == "guipasswordfield") return true;
  if (protocol::canonical_role(element.role) != "edit") return false;
  // The space keeps a word from forming across the join: `pass` and `word` do not match. Words are
  // found anywhere in the text, so `UserPwdBox` matches through `pwd`.
  std::string words = uia::ascii_lower(element.name + " " + element.automation_id);
  static constexpr std::array<std::string_view, 7> kWords{"password", "passwort", "passcode", "passwd",
                                                          "pwd",      "bcode",    "secret"};
  for (std::string_view word : kWords) {
    if (words.find(word) != std::string::npos) return true;
  }
  return false;
}

// Outer white space does not count in the texts, nor ASCII case in the role, while `within` is
// compared as it stands. The password flag plays no part.
bool same_element(const RecordedElement& left, const RecordedElement& right) {
  if (uia::ascii_lower(left.role) != uia::ascii_lower(right.role)) return false;
  if (trimmed(left.name) != trimmed(right.name) ||
      trimmed(left.automation_id) != trimmed(right.automation_id) ||
      trimmed(left.class_name) != trimmed(right.class_name) ||
      trimmed(left.window) != trimmed(right.window)) {
    return false;
  }
  return left.within == right.within;
}

// Each raw step is compared only with the last step kept, so dropping a step makes its neighbours
// adjacent and able to merge.
std::vector<RecordedStep> normalize_steps(const std::vector<RecordedStep>& steps) {
  std::vector<RecordedStep> merged;
  for (const RecordedStep& raw : steps) {
    if (const auto* change = std::get_if<step::WindowChange>(&raw)) {
      std::string title(trimmed(change->title));
      if (title.empty()) continue;
      if (!merged.empty()) {
        const auto* last = std::get_if<step::WindowChange>(&merged.back());
        if (last != nullptr && uia::ascii_lower(last->title) == uia::ascii_lower(title)) continue;
      }
      merged.emplace_back(step::WindowChange{std::move(title)});
    } else if (const auto* fill = std::get_if<step::Fill>(&raw)) {
      if (!merged.empty()) {
        const auto* click = std::get_if<step::Click>(&merged.back());
        // A single left click right before a fill of the same element counts as part of the fill.
        // A double click or another button stays as a step of its own.
        if (click != nullptr && click->count <= 1 && click->button == 0 &&
            same_element(click->element, fill->element)) {
          merged.pop_back();
        }
      }
      // Must follow the click test: for fill `a`, click, fill `ab` on one field, removing the
      // click brings the first fill to the end, and its text becomes `ab`. The later text replaces
      // the earlier one and is not appended.
      if (!merged.empty()) {
        auto* last = std::get_if<step::Fill>(&merged.back());
        if (last != nullptr && same_element(last->element, fill->element)) {
          last->text = fill->text;
          continue;
        }
      }
      merged.push_back(*fill);
    } else if (const auto* press = std::get_if<step::Press>(&raw)) {
      if (trimmed(press->keys).empty() || keys::shell_chord_message(press->keys)) continue;
      merged.push_back(*press);
    } else {
      merged.push_back(raw);
    }
  }
  return merged;
}

std::string recorded_selector(const RecordedElement& element) {
  uia::InspectedElement inspected;
  inspected.role = element.role;
  inspected.name = element.name;
  inspected.automation_id = element.automation_id;
  inspected.class_name = element.class_name;
  // Only `within` supplies the window identity; the element's `window` title serves the step
  // headers and not the selector.
  if (element.within) {
    inspected.window_identity =
        std::array<std::string, 3>{element.within->role, element.within->name, element.within->automation_id};
  }
  return uia::query_text(uia::query_from_element(inspected, true));
}

std::string write_recorded_test(const RecordOptions& options, const std::vector<RecordedStep>& steps) {
  std::vector<RecordedStep> merged = normalize_steps(steps);
  std::string app(trimmed(options.app));
  if (app.empty()) {
    for (const RecordedStep& step : merged) {
      std::string_view window = trimmed(window_of(step));
      if (!window.empty()) {
        app = std::string(window);
        break;
      }
    }
  }
  if (app.empty()) app = "Desktop App";
  // The document's name must be an object name (ASCII letters, digits and "-"): a slug holding
  // other letters names steps, but a document named by it would not load, so the next choice
  // names it instead.
  const auto names_a_test = [](const std::string& name) {
    return core::is_valid_name(core::SpecKind::Test, name);
  };
  std::string name = protocol::app_slug(trimmed(options.name));
  if (!names_a_test(name)) {
    // If the given name does not serve and the app's slug is `editor`, this tries
    // `editor-recorded`; the fixed name is the last resort.
    const std::string from_app = protocol::app_slug(app) + "-recorded";
    name = names_a_test(from_app) ? from_app : "recorded-desktop-test";
  }
  std::string owner(trimmed(options.owner));
  if (owner.empty()) owner = "team-platform";

  Writer writer;
  for (const RecordedStep& step : merged) {
    // Actions pass their own window too, so a header appears even where no window change was
    // recorded. A `WindowChange` adds nothing beyond its header.
    writer.step_header(window_of(step));
    if (const auto* click = std::get_if<step::Click>(&step)) {
      std::string selector = recorded_selector(click->element);
      std::string count = std::to_string(click->count);
      // Button 0 is written without an option, 1 as right and others as middle. A count of 0 or 1
      // is left out.
      if (click->button == 0) {
        writer.lines.push_back(click->count <= 1 ? "app.click(" + selector + ");"
                                                 : "app.click(" + selector + ", { count: " + count + " });");
      } else {
        std::string button = text::json_quoted(click->button == 1 ? "right" : "middle");
        writer.lines.push_back(click->count <= 1 ? "app.click(" + selector + ", { button: " + button + " });"
                                                 : "app.click(" + selector + ", { count: " + count +
                                                       ", button: " + button + " });");
      }
    } else if (const auto* fill = std::get_if<step::Fill>(&step)) {
      std::string selector = recorded_selector(fill->element);
      // The typed text is not written for such a field; the script asks for the secret `password`
      // instead, and several password fields share it.
      if (is_password_field(fill->element)) {
        writer.secrets.insert("password");
        writer.lines.push_back("app.fill(" + selector + ", app.secret(\"password\"));");
      } else {
        writer.lines.push_back("app.fill(" + selector + ", " + text::json_quoted(fill->text) + ");");
      }
    } else if (const auto* press = std::get_if<step::Press>(&step)) {
      writer.lines.push_back("app.press(" + text::json_quoted(press->keys) + ");");
    }
  }
  // With no steps kept, the script still gets one step.
  if (writer.lines.empty()) writer.lines.emplace_back("app.step(\"open\");");
  std::string script;
  for (std::size_t index = 0; index < writer.lines.size(); ++index) {
    if (index > 0) script += '\n';
    script += writer.lines[index];
  }
  // A TOML literal string takes quotes and backslashes as they are but cannot hold `'''`, so a
  // script containing that is written as one escaped string. TOML drops the line break right after
  // the opening quotes; the one before the closing quotes stays in the script.
  std::string script_line = script.find("'''") != std::string::npos ? "script = " + text::json_quoted(script)
                                                                    : "script = '''\n" + script + "\n'''";
  std::string document =
      "apiVersion = \"v1\"\nkind = \"Test\"\n\n[metadata]\nname = " + text::json_quoted(name) +
      "\nowner = " + text::json_quoted(owner) +
      "\n\n[spec]\ntimeout = \"60s\"\ndesktop = { app = " + text::json_quoted(app) + " }\n" + script_line +
      "\n";
  // Comes after all `[spec]` keys, because in TOML the keys below a table header belong to that
  // table.
  if (!writer.secrets.empty()) {
    document += "\n[spec.secrets]\n";
    for (const std::string& secret : writer.secrets) document += secret + " = { required = true }\n";
  }
  return document;
}

}  // namespace tav::desktop::record
