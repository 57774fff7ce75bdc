/*
 * Reduces loosely shaped JSON to short texts and flat lists, where input of the wrong shape gives
 * a default or an empty result instead of an error. Property previews are built from value
 * previews, and string values pass on through the JSON quoting, which carries the cut positions
 * along. The remaining conversions work independently of these.
 */
#include "runner/api/value_conversions.h"

#include <fmt/core.h>

#include "base/json/members.h"
#include "base/text/quote.h"

namespace tav::runner::api {
namespace {

// An empty name passes too, so an unnamed entry of an array is shown by its value alone.
bool is_index_name(std::string_view name) {
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(left[i]) != lower(right[i])) return false;
  }
  return true;
}

}  // namespace

CutText value_preview_text(const json::Value& preview) {
  const auto type = json::optional_text(preview, "type");
  const auto subtype = json::optional_text(preview, "subtype");
  const auto value = json::optional_text(preview, "value");
  const auto whole = [](std::string_view text) { return CutText{.text = std::string(text), .cuts = {}}; };
  // Strings are handled first, since the later branches would return their text unquoted; a
  // missing value becomes an empty literal.
  if (type == "string") return json_quoted_preview(preview_text(value.value_or("")));
  if (type == "function") return whole("\u0192");
  // An object with another text and no subtype, such as "Point", falls through to the general case
  // and shows that text.
  if (type == "object" && !subtype && value == "Object") return whole("{\u2026}");
  if (type == "object" && subtype == "null") return whole("null");
  if (type == "object" && subtype == "array") return value ? preview_text(*value) : whole("[\u2026]");
  if (value) return preview_text(*value);
  return whole(type.value_or(""));
}

CutText json_quoted_preview(const CutText& text) {
  CutText quoted{.text = "\"", .cuts = {}};
  std::size_t from = 0;
  const auto append_piece = [&](std::string_view piece) {
    const std::string literal = text::json_quoted(piece);
    // Drops the quotes around each piece's literal, as the whole text gets a single pair.
    quoted.text.append(literal, 1, literal.size() - 2);
  };
  // The cuts must be in ascending order without overlap, or the length cut.at - from would wrap
  // around.
  for (const TextCut& cut : text.cuts) {
    append_piece(std::string_view(text.text).substr(from, cut.at - from));
    // Escapes lengthen the text, so the cut is recorded at its new place: for a"b cut at byte 3,
    // the result so far is "a\"b, and the cut moves to 5.
    quoted.cuts.push_back(TextCut{.at = quoted.text.size(), .mark_bytes = cut.mark_bytes});
    quoted.text.append(text.text, cut.at, cut.mark_bytes);
    from = cut.at + cut.mark_bytes;
  }
  append_piece(std::string_view(text.text).substr(from));
  quoted.text += '"';
  return quoted;
}

std::vector<CutText> property_preview_texts(const json::Value& properties,
                                            std::optional<std::string_view> subtype) {
  std::vector<CutText> texts;
  if (!properties.is_array()) return texts;
  const bool indexed = subtype == "array" || subtype == "typedarray";
  for (const auto& property : properties) {
    const auto name = json::optional_text(property, "name").value_or("");
    CutText text;
    if (!indexed || !is_index_name(name)) text.append(fmt::format("{}: ", name));
    text.append(value_preview_text(property));
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::pair<std::string, json::Value>> selector_fields_except(const json::Value& selector) {
  std::vector<std::pair<std::string, json::Value>> fields;
  if (!selector.is_object()) return fields;
  for (const auto& [key, value] : selector.items()) {
    if (key == "within" || key == "frame" || key == "exact") continue;
    fields.emplace_back(key, value);
  }
  return fields;
}

std::vector<json::Value> request_header_list(const json::Value& headers, std::string_view accept_language) {
  std::vector<json::Value> list;
  if (!headers.is_object()) return list;
  for (const auto& [name, value] : headers.items()) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    // Replaces a header that is already there; a list without it gets none added.
    if (equals_ignoring_ascii_case(name, "accept-language")) text = std::string(accept_language);
    list.push_back(json::Value{{"name", name}, {"value", std::move(text)}});
  }
  return list;
}

std::vector<std::string> select_option_texts(const json::Value& options, std::size_t max_count) {
  std::vector<std::string> texts;
  if (!options.is_array()) return texts;
  for (const auto& option : options) {
    // The limit counts texts taken, not items seen, so skipped items use up none of it.
    if (texts.size() >= max_count) break;
    if (option.is_string()) texts.push_back(text::quoted(option.get_ref<const std::string&>()));
  }
  return texts;
}

}  // namespace tav::runner::api
