// The selectors that test scripts pass to `app` calls, and the small pieces of call arguments
// that go with them (the click button, the failure of desktop-only calls).
//
// A selector arrives as a JSON value and is read into one of eight forms, with one message for
// every wrong input (messages are meant for the script's author and quote selectors in their text
// form, `{ role: "button", name: "Save" }`). A selector is then checked against the run's target
// (a browser page or the desktop), turned into the desktop worker's `Query`, and written back as a
// JSON object for element descriptions and the trace.
//
// Reading has no depth limit of its own: nesting comes only through `within` and the value that
// `find` returns, and is bounded by the JSON nesting that the script host accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json/input.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"
#include "runner/api/engine_kind.h"

namespace tav::runner::api {

struct ScriptSelector;

// An element by its accessible role and name; at least one of them is present.
struct ByRole {
  std::optional<std::string> role;
  std::optional<std::string> name;
  friend bool operator==(const ByRole&, const ByRole&) = default;
};

struct ByText {
  std::string text;
  friend bool operator==(const ByText&, const ByText&) = default;
};

struct ByCss {
  std::string css;
  friend bool operator==(const ByCss&, const ByCss&) = default;
};

struct ByXPath {
  std::string xpath;
  friend bool operator==(const ByXPath&, const ByXPath&) = default;
};

// CSS that pierces shadow roots.
struct ByPierce {
  std::string pierce;
  friend bool operator==(const ByPierce&, const ByPierce&) = default;
};

// A selector of the desktop: the worker's locator, filled from the keys of the same names.
struct DesktopQuery {
  desktop::protocol::Query query;
  friend bool operator==(const DesktopQuery&, const DesktopQuery&) = default;
};

// A browser selector narrowed to a frame, to the inside of another element, or to exact matching.
// Never holds a `DesktopQuery` (those fold into the query itself); without an inner selector it
// has a frame and nothing else; it always has a frame, a within selector or `exact`.
struct Narrowed {
  desktop::protocol::Nested<ScriptSelector> inner;
  std::optional<std::string> frame;
  desktop::protocol::Nested<ScriptSelector> within;
  bool exact = false;
  friend bool operator==(const Narrowed&, const Narrowed&) = default;
};

inline constexpr double kDefaultImageThreshold = 0.9;

// An element found on the screen by a template image: one of the test's files.
struct ImageTemplate {
  std::string image;
  // Finite, above 0 and at most 1.
  double threshold = kDefaultImageThreshold;
  friend bool operator==(const ImageTemplate&, const ImageTemplate&) = default;
};

struct ScriptSelector {
  std::variant<ByRole, ByText, ByCss, ByXPath, ByPierce, DesktopQuery, Narrowed, ImageTemplate> form;
  friend bool operator==(const ScriptSelector&, const ScriptSelector&) = default;
};

// Reads one selector argument. Failures are the messages that the script sees, such as
// "empty selector" or "unknown selector field \"Role\"".
Result<ScriptSelector> parse_script_selector(const json::Value& value);

// The string under `key` of a selector object: none when absent or null; fails for an object (a
// script's regular expression arrives as one) and for any other kind of value.
Result<std::optional<std::string>> read_selector_string(const json::Value& object, std::string_view key);

// The desktop worker's locator for `selector`; fails for the forms that only a browser resolves
// and for image templates.
Result<desktop::protocol::Query> to_desktop_query(const ScriptSelector& selector);

// Whether `selector` fits the run's target: on a page every form but `DesktopQuery`; on the
// desktop image templates and every form that has a desktop locator.
Result<void> check_selector_for_target(EngineKind target, const ScriptSelector& selector);

// The frames that `selector` narrows to, outermost last: its own frame, then those of its within
// selector. The views point into `selector`.
std::vector<std::string_view> frame_path(const ScriptSelector& selector);

// The selector as a JSON object (its members in ascending order of their names).
json::Value script_selector_to_json(const ScriptSelector& selector);

// The parts of the text form, each "<key>: <value>" with the value as a JSON string literal.
std::vector<std::string> selector_parts(const ScriptSelector& selector);

// "{ " + the parts joined by ", " + " }": how messages show a selector.
std::string selector_text(const ScriptSelector& selector);

// One mouse-button type for the script's options, the page and the desktop.
using MouseButton = desktop::protocol::MouseButton;

// The `button` option of `app.click`: null (absent) is left; "left", "right" and "middle" exactly.
Result<MouseButton> button_argument(const json::Value& value);

// "<what> is for desktop tests": the failure of a desktop-only call in a browser test.
Error desktop_only_error(std::string_view what);

}  // namespace tav::runner::api
