/*
 * Finds the elements that match a query across a set of windows and reads their facts. Role,
 * automation id and class name go into a UI Automation condition that selects candidates under
 * each root; name and text are then matched here, because they need collapsed whitespace, case
 * folding and names borrowed from descendants. find_elements and find_first call each other to
 * resolve nested `within` queries, with a depth count that bounds the recursion. read_facts uses
 * values cached by the search, whereas element_text reads current ones.
 */
#include "desktop/element/search.h"

#include <algorithm>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "desktop/element/query_text.h"
#include "desktop/element/roles.h"

namespace tav::desktop::uia {

namespace {

// Applies to each root separately, so three windows can give up to 6000 candidates. Matches beyond
// it are left out without an error.
constexpr std::size_t kMaxPerRoot = 2000;
constexpr std::size_t kMaxValueChars = 500;
// The outermost query has depth 0, so eight nested levels pass and the ninth is refused.
constexpr std::uint32_t kMaxWithinDepth = 8;

// A failed read, a value that was not cached and a value of another type all give none, so callers
// cannot tell them apart and pick their own defaults.
template <typename T>
std::optional<T> cached_as(const UiElement& element, int property) {
  auto value = element.cached(property);
  if (!value) return std::nullopt;
  if (const T* held = std::get_if<T>(&value.value())) return *held;
  return std::nullopt;
}

// A place to search from. The window travels with it so that each candidate can report where it
// was found.
struct Root {
  ElementRef element;
  Scope scope = Scope::Subtree;
  WindowInfo window;
};

}  // namespace

// Expects an element fetched with the properties it reads in its cache, as find_elements does with
// CacheKind::Element; properties missing there fall back to defaults.
ElementFacts read_facts(const UiElement& element) {
  ElementFacts facts;
  facts.role = std::string(control_type_role(cached_as<std::int32_t>(element, property::kControlType)));
  if (auto name = cached_as<std::string>(element, property::kName)) {
    facts.name = std::string(text::trim_white_space(*name));
  }
  facts.automation_id = cached_as<std::string>(element, property::kAutomationId).value_or("");
  facts.class_name = cached_as<std::string>(element, property::kClassName).value_or("");
  // The value of a password field is not even looked up, so it cannot reach the facts or a text
  // match.
  if (cached_as<bool>(element, property::kIsPassword) != std::optional<bool>(true)) {
    auto value = cached_as<std::string>(element, property::kValue);
    if (value && !value->empty()) facts.value = std::string(text::clip_chars(*value, kMaxValueChars));
  }
  if (auto rect = cached_as<Rect>(element, property::kBoundingRectangle)) facts.bounds = *rect;
  if (auto state = cached_as<std::int32_t>(element, property::kToggleState)) {
    if (*state == 0) facts.toggle = "false";
    if (*state == 1) facts.toggle = "true";
    if (*state == 2) facts.toggle = "mixed";
  }
  auto offscreen = cached_as<bool>(element, property::kIsOffscreen);
  // Needs an explicit "not off-screen", so an unreadable flag makes the element invisible. An
  // unreadable enabled flag, in contrast, counts as enabled.
  facts.visible =
      facts.bounds.width > 0 && facts.bounds.height > 0 && offscreen == std::optional<bool>(false);
  facts.enabled = cached_as<bool>(element, property::kIsEnabled).value_or(true);
  facts.focused = cached_as<bool>(element, property::kHasKeyboardFocus).value_or(false);
  facts.selected = cached_as<bool>(element, property::kIsSelected);
  if (auto state = cached_as<std::int32_t>(element, property::kExpandCollapseState)) {
    if (*state == 0) facts.expanded = false;
    // Partly expanded (2) counts as expanded. Other states, such as a leaf node, leave the field
    // unset.
    if (*state == 1 || *state == 2) facts.expanded = true;
  }
  return facts;
}

// Searches depth first: a child's own name wins over names below it, and its whole branch is tried
// before the next sibling. Level 0 looks at the children and level 3 is the last, so names more
// than four generations down are not found.
std::optional<std::string> first_descendant_name(const UiElement& element, int level) {
  if (level > 3) return std::nullopt;
  auto children = element.cached_children();
  if (!children) return std::nullopt;
  for (const ElementRef& child : children.value()) {
    if (!child) continue;
    if (auto name = cached_as<std::string>(*child, property::kName)) {
      std::string_view trimmed = text::trim_white_space(*name);
      if (!trimmed.empty()) return std::string(trimmed);
    }
    if (auto below = first_descendant_name(*child, level + 1)) return below;
  }
  return std::nullopt;
}

std::optional<std::string> descendant_text(const UiElement& element) {
  // The walk reads cached children and names, so a cache made for that purpose is fetched first.
  // The walk must use the returned element, not the one passed in.
  auto refreshed = element.build_updated_cache(CacheKind::Name);
  if (!refreshed || !refreshed.value()) return std::nullopt;
  return first_descendant_name(*refreshed.value(), 0);
}

// Turns both a failed call and a null element into a failure that names the window, so on success
// callers can dereference the result without a further test.
Outcome<ElementRef> element_from_window(UiaClient& client, const WindowInfo& window) {
  auto element = client.automation().element_from_handle(window.handle);
  if (!element) {
    return protocol::Failure{protocol::FailureKind::Fail,
                             "window " + text::quoted(window.title) + ": " + element.error().text};
  }
  if (!element.value())
    return protocol::Failure{protocol::FailureKind::Fail,
                             "window " + text::quoted(window.title) + ": no element"};
  return std::move(element.value());
}

bool window_has_content(UiaClient& client, const WindowInfo& window) {
  auto element = element_from_window(client, window);
  if (!element) return false;
  auto found = element.value()->find_all(Scope::Descendants, Condition::control_view(), std::nullopt);
  // The window's own element is not among its descendants. Two or fewer of them count as no
  // content, and so does a failed search.
  return found && found.value().size() > 2;
}

bool title_contains(std::string_view title, std::string_view filter) {
  return text::to_lower(title).find(text::to_lower(filter)) != std::string::npos;
}

Outcome<std::vector<Candidate>> find_elements(UiaClient& client, const protocol::Query& query,
                                              const std::vector<WindowInfo>& windows, std::uint32_t depth) {
  if (depth > kMaxWithinDepth)
    return protocol::Failure{protocol::FailureKind::Error, "within is nested too deeply"};
  Condition condition = Condition::control_view();
  if (query.role) {
    auto control_type = role_control_type(protocol::canonical_role(*query.role));
    // A misspelled role is an error that lists the valid words, since an empty result would look
    // like an element that is not there yet.
    if (!control_type) {
      return protocol::Failure{protocol::FailureKind::Error, "unknown role " + text::quoted(*query.role) +
                                                                 "; desktop roles: " + role_list()};
    }
    condition =
        Condition::both(std::move(condition), Condition::equals(property::kControlType, *control_type));
  }
  if (query.automation_id) {
    condition = Condition::both(std::move(condition),
                                Condition::equals(property::kAutomationId, *query.automation_id));
  }
  if (query.class_name) {
    condition =
        Condition::both(std::move(condition), Condition::equals(property::kClassName, *query.class_name));
  }

  // Builds the condition once up front just to surface a failure. The searches below skip a root
  // whose search fails, so a bad condition would otherwise pass for "nothing found".
  if (auto built = client.automation().build_condition(condition); !built) {
    return protocol::Failure{protocol::FailureKind::Error, built.error().text};
  }

  std::vector<Root> roots;
  if (query.within) {
    TAV_TRY(auto inner, find_first(client, *query.within, windows, depth + 1));
    if (!inner) return std::vector<Candidate>{};
    // With `within`, the window filter is applied to the title of the window that holds the
    // container.
    if (query.window && !title_contains(inner->window.title, *query.window)) return std::vector<Candidate>{};
    // Descendants leaves the container itself out, so a pane inside a pane does not match its own
    // container. Window roots use Subtree and can match themselves.
    roots.push_back(Root{std::move(inner->element), Scope::Descendants, std::move(inner->window)});
  } else {
    for (const WindowInfo& window : windows) {
      if (query.window && !title_contains(window.title, *query.window)) continue;
      auto element = element_from_window(client, window);
      // One window that yields no element, perhaps because it has just closed, does not stop the
      // search in the others.
      if (!element) continue;
      roots.push_back(Root{std::move(element.value()), Scope::Subtree, window});
    }
  }

  std::vector<Candidate> candidates;
  for (const Root& root : roots) {
    auto found = root.element->find_all(root.scope, condition, CacheKind::Element);
    if (!found || found.value().empty()) continue;
    std::size_t count = std::min(found.value().size(), kMaxPerRoot);
    for (std::size_t index = 0; index < count; ++index) {
      ElementRef& element = found.value()[index];
      if (!element) continue;
      ElementFacts facts = read_facts(*element);
      // The borrowed name must be filled in before the name filter runs, or a button labelled only
      // by an inner text could not be found by name. It costs an extra call for each such unnamed
      // element.
      if (facts.name.empty() && takes_descendant_text(facts.role)) {
        if (auto name = descendant_text(*element)) facts.name = std::move(*name);
      }
      candidates.push_back(Candidate{std::move(facts), std::move(element), root.window});
    }
  }

  if (query.name) {
    std::string wanted = text::normalize_whitespace(*query.name);
    std::vector<std::string> collapsed;
    collapsed.reserve(candidates.size());
    for (const Candidate& candidate : candidates)
      collapsed.push_back(text::normalize_whitespace(candidate.facts.name));
    std::vector<bool> keep(candidates.size(), false);
    bool any = false;
    // Exact matches are sought over the candidates of all roots before looser ones are considered,
    // so one exact match in any window rules out partial matches everywhere.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      keep[i] = collapsed[i] == wanted;
      any = any || keep[i];
    }
    // With "Save" and "Save As" on screen, the name "Save" keeps just the first. The name "save"
    // equals neither, so the lower-cased containment test runs and keeps both, unless `exact` is
    // set.
    if (!any && !query.exact) {
      std::string wanted_lower = text::to_lower(wanted);
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        keep[i] = text::to_lower(collapsed[i]).find(wanted_lower) != std::string::npos;
      }
    }
    std::vector<Candidate> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Candidates are moved only after all comparisons are done, because `keep` and `collapsed`
      // refer to them by position.
      if (keep[i]) kept.push_back(std::move(candidates[i]));
    }
    candidates = std::move(kept);
  }

  if (query.text) {
    std::string wanted = text::normalize_whitespace(*query.text);
    std::string wanted_lower = text::to_lower(wanted);
    // Unlike the name filter, this one gives exact matches no preference: the text "Save" keeps
    // "Save As" too unless `exact` is set.
    auto holds = [&](std::string_view field) {
      std::string collapsed = text::normalize_whitespace(field);
      if (query.exact) return collapsed == wanted;
      return text::to_lower(collapsed).find(wanted_lower) != std::string::npos;
    };
    std::erase_if(candidates, [&](const Candidate& candidate) {
      // Name or value may match. The value was clipped to 500 characters in read_facts, so text
      // beyond that point is not found.
      return !(holds(candidate.facts.name) || (candidate.facts.value && holds(*candidate.facts.value)));
    });
  }
  return candidates;
}

Outcome<std::optional<Candidate>> find_first(UiaClient& client, const protocol::Query& query,
                                             const std::vector<WindowInfo>& windows, std::uint32_t depth) {
  TAV_TRY(auto candidates, find_elements(client, query, windows, depth));
  if (candidates.empty()) return std::optional<Candidate>();
  auto visible = std::find_if(candidates.begin(), candidates.end(),
                              [](const Candidate& candidate) { return candidate.facts.visible; });
  // With no visible match the first hidden one is returned, so a result does not imply visibility
  // and callers must look at facts.visible. The order is that of the windows, then that of the
  // search within each.
  if (visible == candidates.end()) visible = candidates.begin();
  return std::optional<Candidate>(std::move(*visible));
}

std::string element_text(const UiElement& element) {
  if (current_bool(element, property::kIsPassword) != std::optional<bool>(true)) {
    auto value = current_text(element, property::kValue);
    // The value is returned untrimmed and at full length, unlike the clipped one in the facts. An
    // empty value or a password field falls through to the name and then to a descendant's name.
    if (value && !value->empty()) return *value;
  }
  if (auto name = current_text(element, property::kName)) {
    std::string_view trimmed = text::trim_white_space(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return descendant_text(element).value_or("");
}

}  // namespace tav::desktop::uia
