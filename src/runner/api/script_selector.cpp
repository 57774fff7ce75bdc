/*
 * Parses the selectors that scripts pass as JSON, converts them for desktop tests, checks them
 * against a run's engine and renders them back as JSON or message text. `parse_script_selector`
 * sorts a value by the fields it has and hands it to the image, narrowed, desktop or browser
 * parser; the narrowed one calls it again for the inner and the outer selector. The result is a
 * variant that the later functions visit. A desktop selector keeps its narrowing inside its query,
 * while a browser selector is wrapped in `Narrowed`, and several functions here rely on that
 * split.
 */
#include "runner/api/script_selector.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "base/json/value.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "runner/api/value_conversions.h"

namespace tav::runner::api {
namespace {

// How far an image threshold may lie from the default and still count as the default.
constexpr double kThresholdTolerance = 2.220446049250313e-16;

constexpr std::string_view kEmptySelector = "empty selector";
constexpr std::string_view kOneKind =
    "a selector is one of { role, name }, { text }, { css }, { xpath }, { pierce }";
constexpr std::string_view kOcrAlone = "an ocr selector takes only window besides the text";
constexpr std::string_view kFrameOnDesktop =
    "frame is for browser tests; desktop tests narrow with window or within";
constexpr std::string_view kExactNeedsText = "exact applies to a name or a text";
constexpr std::string_view kNarrowNeedsSelector =
    "within and exact narrow a selector: add { role, name }, { text } or { css }";

// The narrowing fields are missing here because `parse_narrowed` takes them off before the rest is
// parsed as a plain object.
constexpr std::array<std::string_view, 10> kPlainKeys = {
    "css", "ocr", "role", "name", "text", "xpath", "pierce", "window", "className", "automationId"};
// The presence of one of these fields, even with a null value, makes a plain selector a desktop
// one.
constexpr std::array<std::string_view, 4> kDesktopKeys = {"automationId", "className", "window", "ocr"};
constexpr std::array<std::string_view, 3> kBrowserOnlyKeys = {"css", "xpath", "pierce"};

// Joins one lambda per variant alternative into a single visitor. Where the lambdas name each
// alternative, a new selector form does not compile until it is handled.
template <typename... Forms>
struct Overloaded : Forms... {
  using Forms::operator()...;
};
template <typename... Forms>
Overloaded(Forms...) -> Overloaded<Forms...>;

bool has(const json::Value& object, std::string_view key) { return object.contains(key); }

bool is_one_of(std::string_view key, std::span<const std::string_view> keys) {
  for (const std::string_view known : keys) {
    if (known == key) return true;
  }
  return false;
}

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

bool is_desktop_query(const ScriptSelector& selector) {
  return std::holds_alternative<DesktopQuery>(selector.form);
}

Error message(std::string_view text) { return Error(std::string(text)); }

// Also reached by an object that has only `threshold`, which then fails for want of an image.
// Other fields are refused first, so an image selector can't be narrowed by `frame`, `within` or
// `exact`.
Result<ScriptSelector> parse_image_template(const json::Value& object) {
  for (const auto& [key, value] : object.items()) {
    if (key != "image" && key != "threshold") {
      return make_error("an image selector takes only image and threshold, not {}", text::quoted(key));
    }
  }
  const auto image = object.find("image");
  if (image == object.end() || !image->is_string() || is_blank(image->get_ref<const std::string&>())) {
    return message("selector field image must be a non-empty file name string");
  }
  ImageTemplate result{.image = image->get<std::string>()};
  const auto threshold = object.find("threshold");
  if (threshold != object.end() && !threshold->is_null()) {
    // NaN stands in for a value that is not a number, so one test refuses wrong types and wrong
    // ranges alike: 0 and "0.9" fail, 1 passes. A null threshold never gets here and leaves the
    // default.
    const double value = threshold->is_number() ? threshold->get<double>() : std::nan("");
    if (!std::isfinite(value) || value <= 0 || value > 1) {
      return message("selector field threshold must be a number in (0, 1]");
    }
    result.threshold = value;
  }
  return ScriptSelector{std::move(result)};
}

Result<ScriptSelector> parse_desktop_object(const json::Value& object) {
  // This looks at presence, so a null `css` is refused too, whereas the string fields read below
  // take null as absent.
  for (const std::string_view key : kBrowserOnlyKeys) {
    if (has(object, key)) return make_error("{} does not combine with desktop selector fields", key);
  }
  desktop::protocol::Query query;
  TAV_TRY(query.role, read_selector_string(object, "role"));
  TAV_TRY(query.name, read_selector_string(object, "name"));
  TAV_TRY(query.text, read_selector_string(object, "text"));
  TAV_TRY(query.automation_id, read_selector_string(object, "automationId"));
  TAV_TRY(query.class_name, read_selector_string(object, "className"));
  TAV_TRY(query.ocr, read_selector_string(object, "ocr"));
  TAV_TRY(query.window, read_selector_string(object, "window"));
  // `window` is left out of the test because it says where to look and may accompany a recognised
  // text.
  if (query.ocr && (query.role || query.name || query.text || query.automation_id || query.class_name)) {
    return message(kOcrAlone);
  }
  return ScriptSelector{DesktopQuery{std::move(query)}};
}

Result<ScriptSelector> parse_browser_object(const json::Value& object) {
  TAV_TRY(auto text, read_selector_string(object, "text"));
  TAV_TRY(auto css, read_selector_string(object, "css"));
  TAV_TRY(auto xpath, read_selector_string(object, "xpath"));
  TAV_TRY(auto pierce, read_selector_string(object, "pierce"));
  TAV_TRY(auto role, read_selector_string(object, "role"));
  TAV_TRY(auto name, read_selector_string(object, "name"));
  // Counts values and not keys: { text: null, css: "a" } has one kind and is a CSS selector.
  const int kinds =
      int{text.has_value()} + int{css.has_value()} + int{xpath.has_value()} + int{pierce.has_value()};
  const bool has_role_or_name = role || name;
  if (kinds == 0) {
    if (!has_role_or_name) return message(kEmptySelector);
    // Either of the two is enough; the other stays empty.
    return ScriptSelector{ByRole{std::move(role), std::move(name)}};
  }
  if (kinds > 1) return message(kOneKind);
  if (has_role_or_name) {
    // A text with a role or a name selects on the desktop; css, xpath and pierce combine with
    // neither.
    if (!text) return message(kOneKind);
    // The combination has no browser form, so the selector becomes a desktop one without any
    // desktop field in it, and `check_selector_for_target` will refuse it for a browser run.
    desktop::protocol::Query query;
    query.role = std::move(role);
    query.name = std::move(name);
    query.text = std::move(text);
    return ScriptSelector{DesktopQuery{std::move(query)}};
  }
  if (text) return ScriptSelector{ByText{std::move(*text)}};
  if (css) return ScriptSelector{ByCss{std::move(*css)}};
  if (xpath) return ScriptSelector{ByXPath{std::move(*xpath)}};
  // Exactly one kind is set by now and the other three were ruled out, so `pierce` has a value.
  return ScriptSelector{ByPierce{std::move(*pierce)}};
}

Result<ScriptSelector> parse_plain_object(const json::Value& object) {
  // Unknown fields are refused before the kind is chosen, so that a misspelt field is named in the
  // error instead of being ignored or reported as an empty selector.
  for (const auto& [key, value] : object.items()) {
    if (!is_one_of(key, kPlainKeys)) return make_error("unknown selector field {}", text::quoted(key));
  }
  for (const std::string_view key : kDesktopKeys) {
    if (has(object, key)) return parse_desktop_object(object);
  }
  return parse_browser_object(object);
}

// Folds the narrowing into the query itself. `inner` and `within` may each still be in a browser
// form such as { role } or { text }, so both are converted first, and one that has no desktop
// counterpart fails here.
Result<ScriptSelector> narrow_for_desktop(const ScriptSelector& inner,
                                          const std::optional<std::string>& frame,
                                          const std::optional<ScriptSelector>& within, bool exact) {
  if (frame) return message(kFrameOnDesktop);
  TAV_TRY(desktop::protocol::Query query, to_desktop_query(inner));
  if (query.ocr) return message(kOcrAlone);
  // A role, a class name or an automation id alone leaves nothing for an exact comparison to apply
  // to.
  if (exact && !query.name && !query.text) return message(kExactNeedsText);
  if (within) {
    auto within_query = to_desktop_query(*within);
    // Each level adds its own prefix, so a fault two levels deep reads "within: within: ...".
    if (!within_query) return make_error("within: {}", within_query.error().text());
    query.within = std::move(within_query).value();
  }
  query.exact = exact;
  return ScriptSelector{DesktopQuery{std::move(query)}};
}

// The browser counterpart of the name-or-text test in `narrow_for_desktop`: { role: "button" }
// alone does not qualify, { name: "Save" } does.
bool takes_exact(const ScriptSelector& selector) {
  if (std::holds_alternative<ByText>(selector.form)) return true;
  const auto* by_role = std::get_if<ByRole>(&selector.form);
  return by_role != nullptr && by_role->name.has_value();
}

// Reads the three narrowing fields, parses what remains as a selector of its own, then decides
// whether the pair belongs to the desktop or the browser. A null narrowing field counts as absent
// throughout.
Result<ScriptSelector> parse_narrowed(const json::Value& object) {
  std::optional<std::string> frame;
  if (const auto found = object.find("frame"); found != object.end() && !found->is_null()) {
    if (!found->is_string() || is_blank(found->get_ref<const std::string&>())) {
      return message("selector field frame must be a non-empty string");
    }
    frame = found->get<std::string>();
  }
  std::optional<ScriptSelector> within;
  if (const auto found = object.find("within"); found != object.end() && !found->is_null()) {
    // The outer selector takes the full parser, so it may be a CSS string or be narrowed in turn.
    auto parsed = parse_script_selector(*found);
    if (!parsed) return make_error("within: {}", parsed.error().text());
    within = std::move(parsed).value();
  }
  bool exact = false;
  if (const auto found = object.find("exact"); found != object.end() && !found->is_null()) {
    if (!found->is_boolean()) return message("selector field exact must be true or false");
    exact = found->get<bool>();
  }
  json::Value rest = json::Value::object();
  for (auto& [key, value] : selector_fields_except(object)) rest[key] = std::move(value);
  if (rest.empty()) {
    // A frame is the one narrowing that stands by itself. This is the only place here that builds
    // a `Narrowed` without an inner selector, and `to_desktop_query` depends on such a value
    // having a frame.
    if (frame && !within && !exact) return ScriptSelector{Narrowed{.frame = std::move(frame)}};
    return message(kNarrowNeedsSelector);
  }
  TAV_TRY(ScriptSelector inner, parse_script_selector(rest));
  // One desktop side makes the whole selector a desktop one: { role: "button" } within {
  // automationId: "main" } turns into a single query. This also keeps desktop queries out of
  // `Narrowed`.
  if (is_desktop_query(inner) || (within && is_desktop_query(*within))) {
    return narrow_for_desktop(inner, frame, within, exact);
  }
  if (exact && !takes_exact(inner)) return message(kExactNeedsText);
  // Fields that were all null or false leave no wrapper behind: { css: "a", exact: false } parses
  // to the same form as { css: "a" }.
  if (!frame && !within && !exact) return inner;
  Narrowed narrowed{.inner = std::move(inner), .frame = std::move(frame), .within = {}, .exact = exact};
  if (within) narrowed.within = std::move(*within);
  return ScriptSelector{std::move(narrowed)};
}

// Both renderings ask this, so a threshold spelled out as the default looks the same as one left
// out.
bool is_default_threshold(double threshold) {
  return std::fabs(threshold - kDefaultImageThreshold) <= kThresholdTolerance;
}

std::string part(std::string_view key, std::string_view value) {
  return fmt::format("{}: {}", key, text::json_quoted(value));
}

void add_part(std::vector<std::string>& parts, std::string_view key,
              const std::optional<std::string>& value) {
  if (value) parts.push_back(part(key, *value));
}

// The order of these lines is the order in messages. An outer query is wrapped as a selector again
// to be rendered by `selector_text`, which gives nested braces: { name: "Save", within: { window:
// "Main" } }.
void add_query_parts(std::vector<std::string>& parts, const desktop::protocol::Query& query) {
  add_part(parts, "role", query.role);
  add_part(parts, "name", query.name);
  add_part(parts, "text", query.text);
  add_part(parts, "automationId", query.automation_id);
  add_part(parts, "className", query.class_name);
  add_part(parts, "ocr", query.ocr);
  add_part(parts, "window", query.window);
  if (query.within) parts.push_back("within: " + selector_text(ScriptSelector{DesktopQuery{*query.within}}));
  if (query.exact) parts.emplace_back("exact: true");
}

// An absent value leaves the key out altogether, so the object carries no nulls.
void set_optional(json::Value& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

// The order of the checks matters, since each one claims an object by the mere presence of a
// field. A described element comes first because its own fields are no selector; images come
// before narrowing, and plain fields are what is left.
Result<ScriptSelector> parse_script_selector(const json::Value& value) {
  if (!value.is_object()) {
    // A bare string is CSS: "#save" reads as { css: "#save" }. An empty one falls through to the
    // error.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      return ScriptSelector{ByCss{value.get<std::string>()}};
    }
    return make_error("invalid selector {}", json::write_compact(value));
  }
  // What `find` returns: the element's description, with the selector it was found by.
  if (has(value, "selector") && has(value, "tag")) return parse_script_selector(value["selector"]);
  if (has(value, "image") || has(value, "threshold")) return parse_image_template(value);
  if (has(value, "frame") || has(value, "within") || has(value, "exact")) return parse_narrowed(value);
  return parse_plain_object(value);
}

// Missing and null both give none, but an empty string is kept as a value, so callers see the
// field as set.
Result<std::optional<std::string>> read_selector_string(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (found->is_string()) return std::optional<std::string>(found->get<std::string>());
  // An object gets a message of its own that mentions regular expressions; numbers, booleans and
  // arrays get the plain one.
  if (found->is_object()) {
    return make_error("selector field {} must be a string; regular expressions are not supported", key);
  }
  return make_error("selector field {} must be a string", key);
}

// Translates role, name and text, copies a query that is already there, and recurses through
// narrowed selectors. The rest fails with an error that quotes the selector as the script would
// write it.
Result<desktop::protocol::Query> to_desktop_query(const ScriptSelector& selector) {
  return std::visit(
      Overloaded{
          [](const ByRole& by_role) -> Result<desktop::protocol::Query> {
            desktop::protocol::Query query;
            query.role = by_role.role;
            query.name = by_role.name;
            return query;
          },
          [](const ByText& by_text) -> Result<desktop::protocol::Query> {
            desktop::protocol::Query query;
            query.text = by_text.text;
            return query;
          },
          [](const DesktopQuery& desktop_query) -> Result<desktop::protocol::Query> {
            return desktop_query.query;
          },
          [&](const Narrowed& narrowed) -> Result<desktop::protocol::Query> {
            // Checked before the inner selector is touched, as a selector made of a frame alone
            // has none to dereference.
            if (narrowed.frame) return make_error("{}: {}", selector_text(selector), kFrameOnDesktop);
            // Without a frame a narrowed selector always has an inner one.
            TAV_TRY(desktop::protocol::Query query, to_desktop_query(*narrowed.inner));
            if (narrowed.within) {
              auto within_query = to_desktop_query(*narrowed.within);
              if (!within_query) return make_error("within: {}", within_query.error().text());
              query.within = std::move(within_query).value();
            }
            query.exact = narrowed.exact;
            return query;
          },
          [&](const ImageTemplate&) -> Result<desktop::protocol::Query> {
            return make_error("{} is an image template selector", selector_text(selector));
          },
          [&](const auto&) -> Result<desktop::protocol::Query> {
            // Overload resolution prefers the lambdas above, which leaves css, xpath and pierce
            // for this one. A new selector form would land here too without a compile error, so
            // decide for it whether it has a desktop counterpart.
            return Error(selector_text(selector) +
                         " is a browser selector; desktop tests select by { role, name }, { text }, "
                         "{ automationId } or { ocr }");
          },
      },
      selector.form);
}

Result<void> check_selector_for_target(EngineKind target, const ScriptSelector& selector) {
  if (target == EngineKind::Browser) {
    // Looking at the outermost form is enough for parsed selectors, because `parse_narrowed` never
    // leaves a desktop query inside a `Narrowed`.
    if (!is_desktop_query(selector)) return ok();
    return Error(selector_text(selector) +
                 " is a desktop selector; browser tests select by { role, name }, { text } or CSS");
  }
  // An image has no query to convert to, so it must be let through before the conversion, which
  // would refuse it.
  if (std::holds_alternative<ImageTemplate>(selector.form)) return ok();
  // The query is thrown away; the conversion runs only for the error it may give.
  TAV_TRY(to_desktop_query(selector));
  return ok();
}

// Walks from the selector outwards along `within`, its own frame first: { css: "a", frame: "b",
// within: { frame: "c" } } gives "b", "c". The views point into `selector`, which must outlive the
// result unchanged.
std::vector<std::string_view> frame_path(const ScriptSelector& selector) {
  std::vector<std::string_view> frames;
  for (const ScriptSelector* current = &selector; current != nullptr;) {
    const auto* narrowed = std::get_if<Narrowed>(&current->form);
    if (narrowed == nullptr) break;
    if (narrowed->frame) frames.push_back(*narrowed->frame);
    current = narrowed->within ? &*narrowed->within : nullptr;
  }
  return frames;
}

// Gives the object form that `parse_script_selector` reads, so a selector given as the string "a"
// comes back as { css: "a" }.
json::Value script_selector_to_json(const ScriptSelector& selector) {
  return std::visit(Overloaded{
                        [](const ByRole& by_role) {
                          json::Value object = json::Value::object();
                          set_optional(object, "role", by_role.role);
                          set_optional(object, "name", by_role.name);
                          return object;
                        },
                        [](const ByText& by_text) {
                          return json::Value{{"text", by_text.text}};
                        },
                        [](const ByCss& by_css) {
                          return json::Value{{"css", by_css.css}};
                        },
                        [](const ByXPath& by_xpath) {
                          return json::Value{{"xpath", by_xpath.xpath}};
                        },
                        [](const ByPierce& by_pierce) {
                          return json::Value{{"pierce", by_pierce.pierce}};
                        },
                        [](const DesktopQuery& desktop_query) { return json::to_value(desktop_query.query); },
                        [](const Narrowed& narrowed) {
                          // The narrowing fields join the inner selector's own in one flat object,
                          // the shape that `parse_narrowed` takes apart. A lone frame starts from
                          // an empty object.
                          json::Value object = narrowed.inner ? script_selector_to_json(*narrowed.inner)
                                                              : json::Value::object();
                          set_optional(object, "frame", narrowed.frame);
                          if (narrowed.within) object["within"] = script_selector_to_json(*narrowed.within);
                          if (narrowed.exact) object["exact"] = true;
                          return object;
                        },
                        [](const ImageTemplate& image) {
                          json::Value object = {{"image", image.image}};
                          if (!is_default_threshold(image.threshold)) object["threshold"] = image.threshold;
                          return object;
                        },
                    },
                    selector.form);
}

// Lists the fields as "key: value" texts for `selector_text`, which calls back here for each
// selector under `within`.
std::vector<std::string> selector_parts(const ScriptSelector& selector) {
  std::vector<std::string> parts;
  std::visit(Overloaded{
                 [&](const ByRole& by_role) {
                   add_part(parts, "role", by_role.role);
                   add_part(parts, "name", by_role.name);
                 },
                 [&](const ByText& by_text) { parts.push_back(part("text", by_text.text)); },
                 [&](const ByCss& by_css) { parts.push_back(part("css", by_css.css)); },
                 [&](const ByXPath& by_xpath) { parts.push_back(part("xpath", by_xpath.xpath)); },
                 [&](const ByPierce& by_pierce) { parts.push_back(part("pierce", by_pierce.pierce)); },
                 [&](const DesktopQuery& desktop_query) { add_query_parts(parts, desktop_query.query); },
                 [&](const Narrowed& narrowed) {
                   // Replaces the list, which is still empty at this point, so the inner fields
                   // come first and the narrowing follows on the same level.
                   if (narrowed.inner) parts = selector_parts(*narrowed.inner);
                   add_part(parts, "frame", narrowed.frame);
                   if (narrowed.within) parts.push_back("within: " + selector_text(*narrowed.within));
                   if (narrowed.exact) parts.emplace_back("exact: true");
                 },
                 [&](const ImageTemplate& image) {
                   parts.push_back(part("image", image.image));
                   if (!is_default_threshold(image.threshold)) {
                     parts.push_back("threshold: " + text::float_display(image.threshold));
                   }
                 },
             },
             selector.form);
  return parts;
}

// The doubled braces are fmt's escape for literal ones; a role and a name come out as { role:
// "button", name: "Save" }.
std::string selector_text(const ScriptSelector& selector) {
  return fmt::format("{{ {} }}", fmt::join(selector_parts(selector), ", "));
}

// Null means the left button. Names are compared as they are, so "Left" is refused as unknown, and
// a value of another type gets a different message that shows its JSON.
Result<MouseButton> button_argument(const json::Value& value) {
  if (value.is_null()) return MouseButton::Left;
  if (!value.is_string()) {
    return make_error(R"(button must be "left", "right", or "middle", not {})", json::write_compact(value));
  }
  const auto& name = value.get_ref<const std::string&>();
  if (name == "left") return MouseButton::Left;
  if (name == "right") return MouseButton::Right;
  if (name == "middle") return MouseButton::Middle;
  return make_error(R"(unknown button {} (expected "left", "right", or "middle"))", text::quoted(name));
}

Error desktop_only_error(std::string_view what) { return make_error("{} is for desktop tests", what); }

}  // namespace tav::runner::api
