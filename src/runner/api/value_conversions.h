// Small conversions of lists and JSON values on their way between the script, the desktop worker
// and the browser: the console's value previews, the script selector's fields, a request's header
// list and the option texts of a select element's description. Each is a pure function of its
// input: no state, no lock, no failure.
//
// (A desktop `Query` is written as JSON by its record, `json::to_value`: set fields only, "exact"
// only when true, keys sorted. A comma list is split by `text::split_trimmed`.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::api {

// The short text of one DevTools value preview ({"type", "subtype", "value"}), as a console line
// shows it: a string as a JSON literal, a function as "ƒ", a plain object as "{…}", null, an array's
// own text or "[…]", else the value text, else the type. With the place where the browser cut the
// value (`preview_text`), which the mask needs.
CutText value_preview_text(const json::Value& preview);

// `text` (a string of a preview, with its cut) as a JSON string literal, each piece quoted on its
// own and the cut's mark between them as it is.
CutText json_quoted_preview(const CutText& text);

// The texts of the properties of an object preview: "name: value", or the value alone for the
// indexed entries of an array or typed array (`subtype`).
std::vector<CutText> property_preview_texts(const json::Value& properties,
                                            std::optional<std::string_view> subtype);

// Every member of a selector object except "within", "frame" and "exact", in key order.
std::vector<std::pair<std::string, json::Value>> selector_fields_except(const json::Value& selector);

// A request's headers as {"name", "value"} objects in key order; a value that is no string becomes
// "", and Accept-Language (any letter case) takes the run's `accept_language`.
std::vector<json::Value> request_header_list(const json::Value& headers, std::string_view accept_language);

// The string items of `options`, each in its quoted form, at most `max_count` of them; other items
// are skipped.
std::vector<std::string> select_option_texts(const json::Value& options, std::size_t max_count);

}  // namespace tav::runner::api
