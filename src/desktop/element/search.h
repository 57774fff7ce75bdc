// Element search: the facts of a cached element, the query's conditions and filters, and the order
// in which matches come back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::uia {

// What one cached element yields; every failed read takes its default.
struct ElementFacts {
  std::string name;
  std::string automation_id;
  std::string class_name;
  // At most 500 characters; never a password's.
  std::optional<std::string> value;
  std::string role = "unknown";
  Rect bounds;
  // "false", "true" or "mixed".
  std::optional<std::string> toggle;
  bool visible = false;
  bool enabled = true;
  bool focused = false;
  std::optional<bool> selected;
  std::optional<bool> expanded;
};

struct Candidate {
  ElementFacts facts;
  ElementRef element;
  // The top-level window under which it was found.
  WindowInfo window;
};

// Reads the facts of an element fetched with the element or subtree cache request.
ElementFacts read_facts(const UiElement& element);

// The first non-empty trimmed cached name among the element's cached children, depth first, down
// to four levels below it (`level` is 0 at the start).
std::optional<std::string> first_descendant_name(const UiElement& element, int level);

// Refreshes the element with the descendant-name cache and takes its first descendant name.
std::optional<std::string> descendant_text(const UiElement& element);

// The window's element; a failure (kind "fail") names the window.
Outcome<ElementRef> element_from_window(UiaClient& client, const WindowInfo& window);

// True when the window shows more than two control-view elements.
bool window_has_content(UiaClient& client, const WindowInfo& window);

// The elements that match the query in the windows (in the given order), at most 2000 per window
// or `within` root, in tree order. `depth` is 0 for a request's query; each `within` adds one.
Outcome<std::vector<Candidate>> find_elements(UiaClient& client, const protocol::Query& query,
                                              const std::vector<WindowInfo>& windows, std::uint32_t depth);

// The first visible match, else the first match; none when nothing matches.
Outcome<std::optional<Candidate>> find_first(UiaClient& client, const protocol::Query& query,
                                             const std::vector<WindowInfo>& windows, std::uint32_t depth);

// Whether the title holds the filter, both lower-cased (full Unicode mapping, no folding). The one
// rule for a window text: the element search and the worker's windows of an app both take it.
bool title_contains(std::string_view title, std::string_view filter);

// The text of a table cell or header: its value unless it is a password field, else its trimmed
// name, else its descendant text. Never fails.
std::string element_text(const UiElement& element);

}  // namespace tav::desktop::uia
