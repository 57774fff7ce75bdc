/*
 * Builds a query that describes an inspected element, prints queries in script form, and tests
 * window filters and shortens labels. Blank facts are dropped while the query is built, so
 * query_text can print exactly the fields that are set and recurse into `within`. The functions
 * share no state and depend on their arguments alone.
 */
#include "desktop/element/query_text.h"

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::desktop::uia {

namespace {

// Turning blank text into none keeps it from becoming a search criterion, and lets the class name
// fallback notice that a name is missing.
std::optional<std::string> present(std::string_view text) {
  std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The comparison is case-sensitive, so callers pass text that is already lower-cased.
std::string_view without_exe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.size() >= kExe.size() && name.substr(name.size() - kExe.size()) == kExe) {
    return name.substr(0, name.size() - kExe.size());
  }
  return name;
}

}  // namespace

protocol::Query query_from_element(const InspectedElement& element, bool with_within) {
  protocol::Query query;
  query.role = present(element.role);
  query.name = present(element.name);
  query.automation_id = present(element.automation_id);
  // Has to follow the name and automation id assignments, whose absence it tests.
  if (!query.name && !query.automation_id) query.class_name = present(element.class_name);
  if (with_within && element.window_identity) {
    protocol::Query within;
    within.role = present((*element.window_identity)[0]);
    within.name = present((*element.window_identity)[1]);
    within.automation_id = present((*element.window_identity)[2]);
    // A container known only by its role would be too vague to narrow a search, so it is dropped.
    if (within.name || within.automation_id) query.within = std::move(within);
  }
  return query;
}

std::string query_text(const protocol::Query& query) {
  std::string entries;
  entries.reserve(128);
  auto add = [&entries](std::string_view label, const std::optional<std::string>& value) {
    if (!value) return;
    if (!entries.empty()) entries += ", ";
    entries += label;
    text::append_json_quoted(entries, *value);
  };
  add("role: ", query.role);
  add("name: ", query.name);
  add("text: ", query.text);
  add("automationId: ", query.automation_id);
  add("className: ", query.class_name);
  add("ocr: ", query.ocr);
  add("window: ", query.window);
  if (query.within) {
    if (!entries.empty()) entries += ", ";
    entries += "within: ";
    // The nested call adds its own braces, so a `within` with nothing set prints as "within: {}".
    entries += query_text(*query.within);
  }
  if (query.exact) {
    if (!entries.empty()) entries += ", ";
    entries += "exact: true";
  }
  if (entries.empty()) return "{}";
  return "{ " + entries + " }";
}

bool window_matches_filter(const std::optional<std::string>& filter, std::string_view title,
                           std::string_view process_path) {
  if (!filter) return true;
  std::string_view trimmed = text::trim_white_space(*filter);
  if (trimmed.empty()) return true;
  std::string wanted = text::to_lower(trimmed);
  std::string_view wanted_base = without_exe(wanted);
  if (text::to_lower(title).find(wanted) != std::string::npos) return true;
  // Either kind of slash ends the directory part; a path without one is taken whole as the file
  // name.
  std::size_t cut = process_path.find_last_of("\\/");
  std::string file =
      text::to_lower(cut == std::string_view::npos ? process_path : process_path.substr(cut + 1));
  // The filter "Notepad.exe" becomes "notepad.exe" with base "notepad", so it also matches a
  // process file named just "notepad". The containment test lets "note" match as well.
  return file == wanted || without_exe(file) == wanted_base || file.find(wanted) != std::string::npos;
}

std::optional<std::string> clip_label(const std::optional<std::string>& text, bool hidden) {
  if (hidden || !text) return std::nullopt;
  std::string_view trimmed = text::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  constexpr std::size_t kLimit = 120;
  // The limit counts characters, not bytes, so multi-byte text is not cut early. A text of 120
  // stays whole, and one of 121 becomes 120 plus the ellipsis.
  if (text::count_chars(trimmed) <= kLimit) return std::string(trimmed);
  return std::string(text::clip_chars(trimmed, kLimit)) + "\u2026";
}

}  // namespace tav::desktop::uia
