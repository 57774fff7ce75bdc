/*
 * Picks options in a list or combo box with mouse clicks and reads the resulting selection back.
 * The element's role sends select_options to the list path or the combo path; both gather items,
 * resolve the wanted texts to elements, bring each into view, focus the window, check for cover
 * and then click. The order matters because the click lands on a point computed from the rectangle
 * found after scrolling. A refusal travels as a successful outcome holding the action "none",
 * while a Failure means a step could not be carried out.
 */
#include "desktop/element/select.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/element/actions.h"
#include "desktop/element/element_readiness.h"
#include "desktop/element/handles.h"
#include "desktop/element/query_text.h"
#include "desktop/element/roles.h"
#include "desktop/element/search.h"
#include "desktop/element/selection_state.h"

namespace tav::desktop::uia {

namespace {

constexpr std::int32_t kComboBoxType = 50003;
constexpr std::int32_t kListType = 50008;
constexpr std::int32_t kListItemType = 50007;
constexpr std::int32_t kDataItemType = 50029;
constexpr std::int32_t kButtonType = 50000;
// Bounds one list_items call. An item past the limit can still be reached through the container's
// own item search in match_option.
constexpr std::size_t kMaxItems = 5000;
constexpr std::size_t kMissingShown = 20;
constexpr auto kSelectWait = std::chrono::milliseconds(1000);
constexpr auto kSelectPoll = std::chrono::milliseconds(50);
constexpr std::uint32_t kMultipleSelStyles = 0x0008 | 0x0800;

// Both sides of a comparison must be folded: "Save   As" and "save as" then become the same text.
std::string folded(std::string_view text) { return text::to_lower(text::normalize_whitespace(text)); }

// Polls until `done` holds or a second has passed.
template <typename Check>
bool wait_until(Desk& desk, Check done) {
  // `done` is checked before the clock, so it runs at least once, and once more after the last
  // sleep even if the deadline has passed by then. The limit does not interrupt a slow `done`.
  const time::MonotonicInstant deadline = desk.clock().monotonic_now() + kSelectWait;
  while (true) {
    if (done()) return true;
    if (desk.clock().monotonic_now() >= deadline) return false;
    time::sleep_thread_for(desk.clock(), kSelectPoll);
  }
}

// Only a definite "offscreen" answer hides an item with a visible area; an unreadable property
// counts as showing. `rect_out` may be written even when the answer is false, so use it only after
// true.
bool shows(Desk& desk, const UiElement& item, std::optional<std::uint64_t> clip, Rect* rect_out = nullptr) {
  auto rect = visible_rect(desk, item, clip);
  if (!rect || !has_area(rect.value())) return false;
  if (rect_out != nullptr) *rect_out = rect.value();
  return current_bool(item, property::kIsOffscreen) != std::optional<bool>(true);
}

bool any_item_visible(Desk& desk, const std::vector<OptionItem>& items) {
  return std::any_of(items.begin(), items.end(),
                     [&desk](const OptionItem& item) { return shows(desk, *item.element, std::nullopt); });
}

// Elements are matched through UI Automation's comparison, since two references can stand for one
// element on screen. A failed comparison counts as different.
std::optional<std::size_t> position_among(UiaClient& client, const std::vector<OptionItem>& items,
                                          const UiElement& element) {
  for (std::size_t index = 0; index < items.size(); ++index) {
    auto same = client.automation().compare(*items[index].element, element);
    if (same && same.value()) return index;
  }
  return std::nullopt;
}

// Answers the item's rectangle at once if it already shows. Otherwise the item scrolls itself when
// it has the pattern, else the container is scrolled by the item's position. The scroll calls' own
// results are ignored, because the poll that follows decides whether the item arrived.
Outcome<Rect> ensure_item_visible(Desk& desk, UiElement& container, UiElement& item,
                                  std::optional<std::size_t> index, std::size_t count,
                                  std::optional<std::uint64_t> clip) {
  TAV_TRY(Rect rect, visible_rect(desk, item, clip));
  if (has_area(rect) && current_bool(item, property::kIsOffscreen) != std::optional<bool>(true)) return rect;
  if (item.has_pattern(pattern::kScrollItem)) {
    (void)item.scroll_into_view();
  } else if (index && container.has_pattern(pattern::kScroll)) {
    // The view size is a percentage of the whole content: 25 with 40 items means 10 fit. An
    // unreadable size counts as 100, so `visible` equals `count` and nothing is scrolled. The test
    // below also keeps item_scroll_percent from dividing by zero.
    double view = current_double(container, property::kVerticalViewSize).value_or(100);
    auto visible = static_cast<std::size_t>(std::floor(view * static_cast<double>(count) / 100));
    if (count > visible) (void)container.set_scroll_percent(-1, item_scroll_percent(*index, count, visible));
  }
  TAV_TRY(rect, visible_rect(desk, item, clip));
  // `last` is refreshed by each poll, so the rectangle returned is the one measured when the item
  // was seen to show, not one taken in mid-scroll.
  Rect last = rect;
  if (wait_until(desk, [&] { return shows(desk, item, clip, &last); })) return last;
  std::string name = current_text(item, property::kName).value_or("");
  return protocol::Failure{protocol::FailureKind::Fail,
                           "the item " + text::quoted(name) + " could not be scrolled into view"};
}

protocol::Acted refused(protocol::Refusal refusal) {
  return protocol::Acted{"none", std::move(refusal), std::nullopt, {}};
}

// Names the first 20 item texts in list order, which keeps the refusal short however long the list
// is.
protocol::Acted missing_refusal(const std::string& wanted, const std::vector<OptionItem>& items) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < items.size() && i < kMissingShown; ++i) shown.push_back(items[i].text);
  return refused(protocol::refusal::Missing{wanted, std::move(shown)});
}

protocol::Acted covered_refusal(const UiElement& item, std::string by) {
  return refused(protocol::refusal::Covered{current_text(item, property::kName).value_or(""), std::move(by)});
}

// Null stands for a failed search as well as for no match, so callers need a single test.
ElementRef first_of_type(const UiElement& element, Scope scope, std::int32_t control_type) {
  auto found = element.find_all(scope, Condition::equals(property::kControlType, control_type), std::nullopt);
  if (!found || found.value().empty()) return nullptr;
  return found.value().front();
}

// Any one of three signs is enough: the selection property, the accessible state bits, or the
// native window style. The style is read only when the class name contains LISTBOX in any case,
// because the low style bits mean different things in different window classes.
bool takes_several(Desk& desk, const UiElement& list) {
  if (current_bool(list, property::kCanSelectMultiple) == std::optional<bool>(true)) return true;
  if ((legacy_state(list) & (kStateMultiSelectable | kStateExtSelectable)) != 0) return true;
  std::string class_name = current_text(list, property::kClassName).value_or("");
  for (char& c : class_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (class_name.find("LISTBOX") == std::string::npos) return false;
  auto handle = list.current(property::kNativeWindowHandle);
  std::uint64_t native = handle ? as_handle(handle.value()).value_or(0) : 0;
  return native != 0 && (desk.window_style(native) & kMultipleSelStyles) != 0;
}

// `wanted` must already be folded. With several, the counts must agree and each wanted text must
// be selected, so an extra selected item fails the match; otherwise one common text is enough.
bool selection_matches(UiElement& list, const std::vector<std::string>& wanted, bool several) {
  std::vector<std::string> selected;
  for (const std::string& text : selection_texts(list)) selected.push_back(folded(text));
  if (several) {
    if (selected.size() != wanted.size()) return false;
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& text) {
      return std::find(selected.begin(), selected.end(), text) != selected.end();
    });
  }
  return std::any_of(selected.begin(), selected.end(), [&](const std::string& text) {
    return std::find(wanted.begin(), wanted.end(), text) != wanted.end();
  });
}

Outcome<protocol::Acted> select_in_list(UiaClient& client, Desk& desk, const ActionTarget& target,
                                        const std::vector<std::string>& wanted) {
  UiElement& list = *target.element;
  bool several = takes_several(desk, list);
  // Later code takes found.front() in the single case and relies on this check for there being
  // exactly one option.
  if (!several && wanted.size() != 1) return refused(protocol::refusal::Single{false});
  std::vector<OptionItem> items = list_items(client, list);
  std::vector<ElementRef> found;
  // All texts are resolved before the first click, so a missing or disabled option leaves the
  // selection as it was.
  for (const std::string& option : wanted) {
    OptionMatch match = match_option(list, items, option);
    if (match.kind == OptionMatch::Kind::Missing) return missing_refusal(option, items);
    if (match.kind == OptionMatch::Kind::Disabled) return refused(protocol::refusal::OptionDisabled{option});
    found.push_back(std::move(match.element));
  }
  auto is_found = [&](const UiElement& element) {
    return std::any_of(found.begin(), found.end(), [&](const ElementRef& one) {
      auto same = client.automation().compare(*one, element);
      return same && same.value();
    });
  };
  std::vector<ElementRef> to_click;
  if (several) {
    // A Control click toggles, so only items whose state differs from the wanted one are clicked.
    // With A and B selected and B and C wanted, A and C are clicked and B is left alone. An empty
    // `wanted` clears the selected items.
    for (const OptionItem& item : items) {
      if (is_found(*item.element) != is_selected(*item.element)) to_click.push_back(item.element);
    }
    // Elements that came from the container's item search may not be in `items`, so the loop above
    // did not consider them. They are wanted, so they need a click only when not yet selected.
    for (const ElementRef& element : found) {
      if (!position_among(client, items, *element) && !is_selected(*element)) to_click.push_back(element);
    }
  } else {
    to_click.push_back(found.front());
  }
  for (const ElementRef& element : to_click) {
    // Position and rectangle are worked out afresh for each click, since scrolling to one item can
    // move the others.
    std::optional<std::size_t> index = position_among(client, items, *element);
    TAV_TRY(Rect rect, ensure_item_visible(desk, list, *element, index, items.size(), target.window));
    TAV_TRY(desk.focus_app_window(target.window));
    Point point = centre(rect);
    if (auto by = covering_description(client, desk, element, target.window, point)) {
      return covered_refusal(*element, std::move(*by));
    }
    // A plain click would drop the items selected so far; holding Control changes just this one.
    if (several) {
      TAV_TRY(desk.modifier_click(point, "Control"));
    } else {
      TAV_TRY(desk.click_at(point, 1, protocol::MouseButton::Left));
    }
  }
  // Running out of time here is not an error: the answer carries whatever selection is then read
  // back, and the caller can compare it.
  std::vector<std::string> wanted_folded;
  for (const std::string& option : wanted) wanted_folded.push_back(folded(option));
  (void)wait_until(desk, [&] { return selection_matches(list, wanted_folded, several); });
  return protocol::Acted{"click", std::nullopt, std::nullopt, selection_texts(list)};
}

// Remembers whether this call opened the drop-down, so that one that was already open is left
// open. It holds references to the desk and the combo box and must not outlive them.
struct Dropdown {
  Desk& desk;
  UiElement& combo;
  std::uint64_t window = 0;
  bool opened_here = false;
  std::vector<OptionItem> items;

  Outcome<void> close() {
    if (!opened_here) return tav::ok();
    if (combo.has_pattern(pattern::kExpandCollapse)) {
      // Collapses only when the state is readable and not already 0, as choosing an item often
      // closes the drop-down by itself.
      auto state = current_int(combo, property::kExpandCollapseState);
      if (state && *state != 0) (void)combo.collapse();
      return tav::ok();
    }
    // Without the pattern, visible items are the sign that it is still open. If none shows, Escape
    // is not sent, since it would act on the window instead.
    if (any_item_visible(desk, items)) {
      TAV_TRY(desk.focus_app_window(window));
      TAV_TRY(desk.press_keys("Escape"));
    }
    return tav::ok();
  }

  // The answer, unless closing fails.
  Outcome<protocol::Acted> close_then(Outcome<protocol::Acted> answer) {
    TAV_TRY(close());
    return answer;
  }
};

Outcome<protocol::Acted> select_in_combo(UiaClient& client, Desk& desk, const ActionTarget& target,
                                         const std::vector<std::string>& wanted) {
  if (wanted.size() != 1) return refused(protocol::refusal::Single{true});
  UiElement& combo = *target.element;
  Dropdown dropdown{desk, combo, target.window, false, {}};
  if (combo.has_pattern(pattern::kExpandCollapse)) {
    // An unreadable state counts as closed, so opening is attempted.
    auto state = current_int(combo, property::kExpandCollapseState);
    dropdown.opened_here = !state || *state == 0;
  } else {
    dropdown.opened_here = !any_item_visible(desk, list_items(client, combo));
  }
  if (dropdown.opened_here) {
    // Three ways to open are tried in turn: the expand pattern, the combo box's child button, then
    // a click on its centre. Each later one runs only if the earlier ones reported failure.
    bool opened = static_cast<bool>(combo.expand());
    if (!opened) {
      if (ElementRef button = first_of_type(combo, Scope::Children, kButtonType))
        opened = static_cast<bool>(button->invoke());
    }
    if (!opened) {
      TAV_TRY(Rect rect, visible_rect(desk, combo, target.window));
      TAV_TRY(desk.focus_app_window(target.window));
      TAV_TRY(desk.click_at(centre(rect), 1, protocol::MouseButton::Left));
    }
    (void)wait_until(desk, [&] { return any_item_visible(desk, list_items(client, combo)); });
  }
  // Read again after opening, because a combo box may create its items only once it is open.
  // close() also uses this list to see whether items still show.
  dropdown.items = list_items(client, combo);
  OptionMatch match = match_option(combo, dropdown.items, wanted.front());
  if (match.kind == OptionMatch::Kind::Missing)
    return dropdown.close_then(missing_refusal(wanted.front(), dropdown.items));
  if (match.kind == OptionMatch::Kind::Disabled) {
    return dropdown.close_then(refused(protocol::refusal::OptionDisabled{wanted.front()}));
  }
  // The inner list is what scrolls when there is one; otherwise the combo box itself is asked.
  ElementRef container = first_of_type(combo, Scope::Descendants, kListType);
  UiElement& scroller = container ? *container : combo;
  std::optional<std::size_t> index = position_among(client, dropdown.items, *match.element);
  // No clip window is passed here, unlike for a list, because a drop-down can extend beyond the
  // window that owns it.
  auto rect = ensure_item_visible(desk, scroller, *match.element, index, dropdown.items.size(), std::nullopt);
  if (!rect) return dropdown.close_then(rect.error());
  TAV_TRY(desk.focus_app_window(target.window));
  Point point = centre(rect.value());
  if (auto by = covering_description(client, desk, match.element, target.window, point)) {
    return dropdown.close_then(covered_refusal(*match.element, std::move(*by)));
  }
  TAV_TRY(desk.click_at(point, 1, protocol::MouseButton::Left));
  std::string wanted_folded = folded(wanted.front());
  (void)wait_until(desk, [&] {
    auto texts = selection_texts(combo);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return folded(text) == wanted_folded; });
  });
  // Closed before the selection is read back, so the answer describes the combo box after closing.
  TAV_TRY(dropdown.close());
  return protocol::Acted{"click", std::nullopt, std::nullopt, selection_texts(combo)};
}

}  // namespace

// `count` must be greater than `visible`. Item 15 of 40 with 10 in view gives 15 / 30 * 100 = 50,
// which puts it at the top of the view; item 35 gives about 117 and is held to 100.
double item_scroll_percent(std::size_t index, std::size_t count, std::size_t visible) {
  double percent = static_cast<double>(index) / static_cast<double>(count - visible) * 100;
  return std::fmin(100.0, std::fmax(0.0, percent));
}

std::vector<OptionItem> list_items(UiaClient& client, const UiElement& element) {
  // For a combo box the inner list is tried first. The call recurses once, as that element is a
  // list, and an empty result falls through to searching below the combo box itself.
  if (current_int(element, property::kControlType) == std::optional<std::int32_t>(kComboBoxType)) {
    if (ElementRef list = first_of_type(element, Scope::Descendants, kListType)) {
      std::vector<OptionItem> inner = list_items(client, *list);
      if (!inner.empty()) return inner;
    }
  }
  std::vector<OptionItem> items;
  Condition condition = Condition::either(Condition::equals(property::kControlType, kListItemType),
                                          Condition::equals(property::kControlType, kDataItemType));
  auto found = element.find_all(Scope::Descendants, condition, CacheKind::Element);
  // A failed search looks like an empty list, which match_option then reports as missing unless
  // the container's search finds the item.
  if (!found) return items;
  std::size_t count = std::min(found.value().size(), kMaxItems);
  for (std::size_t i = 0; i < count; ++i) {
    ElementFacts facts = read_facts(*found.value()[i]);
    // Items without a name of their own, such as rows built from nested texts, are known by their
    // first descendant name.
    std::string text = facts.name.empty() ? descendant_text(*found.value()[i]).value_or("") : facts.name;
    items.push_back(OptionItem{std::move(text), found.value()[i], facts.enabled});
  }
  return items;
}

OptionMatch match_option(UiElement& container, const std::vector<OptionItem>& items,
                         const std::string& wanted) {
  std::string normal = text::normalize_whitespace(wanted);
  auto answer = [](const OptionItem& item) {
    return OptionMatch{item.enabled ? OptionMatch::Kind::Found : OptionMatch::Kind::Disabled, item.element};
  };
  // This pass covers the whole list before case is ignored, so with "open" and "Open" the wanted
  // "Open" takes the second. Among equal texts the first item wins.
  for (const OptionItem& item : items) {
    if (text::normalize_whitespace(item.text) == normal) return answer(item);
  }
  std::string lower = text::to_lower(normal);
  for (const OptionItem& item : items) {
    if (folded(item.text) == lower) return answer(item);
  }
  // Reaches items that a virtualized container has not created yet. realize() asks for the full
  // element, which is needed before it can be scrolled to or clicked.
  if (container.has_pattern(pattern::kItemContainer)) {
    auto found = container.find_item_by_name(wanted);
    if (found && found.value()) {
      (void)found.value()->realize();
      return OptionMatch{OptionMatch::Kind::Found, found.value()};
    }
  }
  return OptionMatch{};
}

std::vector<std::string> selection_texts(UiElement& element) {
  std::vector<std::string> texts;
  if (auto selected = element.current_selection()) {
    for (const ElementRef& item : selected.value()) {
      std::string name(text::trim_white_space(current_text(*item, property::kName).value_or("")));
      texts.push_back(name.empty() ? descendant_text(*item).value_or("") : name);
    }
  }
  // The value is used only when no selected item was reported, as with a combo box that exposes
  // just its current text.
  if (texts.empty()) {
    auto value = current_text(element, property::kValue);
    if (value && !value->empty()) texts.push_back(*value);
  }
  return texts;
}

Outcome<protocol::Acted> select_options(UiaClient& client, Desk& desk, std::uint32_t id,
                                        const std::vector<std::string>& wanted) {
  TAV_TRY(ActionTarget target, element_for_action(client, id, "selected"));
  // A failed read of the control type is taken as the element having gone, and is reported as that
  // error rather than as a refusal.
  auto control_type = target.element->current(property::kControlType);
  if (!control_type) return element_gone_error(control_type.error());
  std::string role(control_type_role(as_int(control_type.value())));
  if (role == "list") return select_in_list(client, desk, target, wanted);
  if (role == "combobox") return select_in_combo(client, desk, target, wanted);
  return refused(
      protocol::refusal::Kind{role, current_text(*target.element, property::kClassName).value_or("")});
}

}  // namespace tav::desktop::uia
