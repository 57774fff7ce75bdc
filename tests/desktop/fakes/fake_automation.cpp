/*
 * An in-memory model of UI Automation and the desktop for tests. FakeNode trees hold the state,
 * FakeElement is the handle through which code under test reads and acts on a node, FakeAutomation
 * keeps the windows from front to back, and FakeDesk records input and applies clicks to the node
 * under the point. Elements share their node, so live reads see later changes, while cached reads
 * return what was copied when the element was made. Tests inject errors through fields on these
 * objects, and an injected error is returned before the node or window state changes.
 */
#include "desktop/fakes/fake_automation.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "desktop/element/roles.h"

namespace tav::desktop::uia {

namespace {

// The pattern a property belongs to; 0 for the element's own properties.
int pattern_of(int property) {
  // Reading a property listed here fails with kNoPattern when the node lacks the pattern. A
  // pattern property missing from the list would fall under default and read as an ordinary,
  // possibly empty, value.
  switch (property) {
    case property::kValue:
    case property::kValueIsReadOnly:
      return pattern::kValue;
    case property::kHorizontalScrollPercent:
    case property::kHorizontalViewSize:
    case property::kVerticalScrollPercent:
    case property::kVerticalViewSize:
    case property::kHorizontallyScrollable:
    case property::kVerticallyScrollable:
      return pattern::kScroll;
    case property::kCanSelectMultiple:
      return pattern::kSelection;
    case property::kGridRowCount:
    case property::kGridColumnCount:
      return pattern::kGrid;
    case property::kExpandCollapseState:
      return pattern::kExpandCollapse;
    case property::kIsSelected:
      return pattern::kSelectionItem;
    case property::kToggleState:
      return pattern::kToggle;
    case property::kLegacyState:
      return pattern::kLegacyIAccessible;
    default:
      return 0;
  }
}

ComError no_pattern() { return ComError{kNoPattern, "No such interface supported"}; }
ComError not_available() { return ComError{kElementNotAvailable, "The element is not available"}; }
ComError failed(std::int32_t code) { return ComError{code, "The automation call failed"}; }

// What a cache request stored: the properties of one moment, and whose children to list.
struct Cache {
  // Also decides about children: with Element, cached_children fails. The children are not copied
  // here; they are looked up in the node when asked for.
  CacheKind kind = CacheKind::Element;
  std::map<int, PropertyValue> properties;
  std::set<int> patterns;
  std::set<int> failing;
};

}  // namespace

// A handle on a node, not the node itself: several elements may share one, and each keeps it
// alive. The automation is held by plain pointer and must outlive its elements.
class FakeElement : public UiElement {
 public:
  FakeElement(FakeNodeRef node, const FakeAutomation* automation, std::optional<CacheKind> cache)
      : node_(std::move(node)), automation_(automation) {
    // Copies the state at this moment, so later changes to the node do not show in cached(). An
    // element made without a cache kind fails its cached reads.
    if (cache) {
      cache_ = Cache{*cache, node_->properties_, node_->patterns_, node_->failing_cached};
    }
  }

  const FakeNodeRef& node() const { return node_; }

  // Does not look at gone: a cached element goes on answering after its control has disappeared. A
  // property that was never set gives an empty value, not an error.
  Com<PropertyValue> cached(int property) const override {
    if (!cache_) return ComError{kFailed, "The element holds no cached values"};
    int owner = pattern_of(property);
    if (owner != 0 && !cache_->patterns.contains(owner)) return no_pattern();
    if (cache_->failing.contains(property)) return failed(kFailed);
    auto found = cache_->properties.find(property);
    if (found == cache_->properties.end()) return PropertyValue{};
    return found->second;
  }

  Com<PropertyValue> current(int property) const override {
    if (node_->gone) return not_available();
    // The injected failure is looked up before the pattern, the reverse of cached(), so its own
    // error code is returned even on a node without the pattern.
    auto failing = node_->failing_current.find(property);
    if (failing != node_->failing_current.end()) return failed(failing->second);
    int owner = pattern_of(property);
    if (owner != 0 && !node_->has(owner)) return no_pattern();
    auto value = node_->get(property);
    return value ? *value : PropertyValue{};
  }

  Com<std::vector<ElementRef>> cached_children() const override {
    if (!cache_ || cache_->kind == CacheKind::Element) return ComError{kFailed, "No children were cached"};
    std::vector<ElementRef> children;
    // A Subtree cache shows the control view, in which hidden levels are replaced by their
    // children. Other kinds that list children give the direct ones unfiltered.
    bool control_view = cache_->kind == CacheKind::Subtree;
    collect_children(*node_, control_view, children);
    return children;
  }

  Com<std::vector<ElementRef>> find_all(Scope scope, const Condition& condition,
                                        std::optional<CacheKind> cache) const override {
    // Counted before the checks, so failed searches count too.
    ++automation_->find_all_calls;
    if (node_->gone) return not_available();
    // Each search builds its condition, as the service does.
    if (automation_->condition_error) return *automation_->condition_error;
    std::vector<ElementRef> found;
    // The lambda receives itself as self because it cannot name itself. Level 0 is this node and
    // level 1 its children.
    auto visit = [&](auto& self, const FakeNodeRef& node, int level) -> void {
      // Element takes level 0 alone, Children level 1 alone, Descendants level 1 and deeper,
      // Subtree level 0 and deeper.
      bool in_scope = (level == 0 && scope != Scope::Children && scope != Scope::Descendants) ||
                      (level == 1 && scope != Scope::Element) ||
                      (level > 1 && (scope == Scope::Descendants || scope == Scope::Subtree));
      if (in_scope && matches(*node, condition))
        found.push_back(std::make_shared<FakeElement>(node, automation_, cache));
      // Ends the walk where nothing deeper can be in scope. A node that merely fails the condition
      // is still searched below, and parents come before their children in the result.
      if (scope == Scope::Element || (scope == Scope::Children && level == 1)) return;
      for (const FakeNodeRef& child : node->children_) self(self, child, level + 1);
    };
    visit(visit, node_, 0);
    return found;
  }

  Com<ElementRef> build_updated_cache(CacheKind cache) const override {
    ++automation_->cache_refreshes;
    if (node_->gone) return not_available();
    // Returns a new element with fresh values; this one keeps its old cache.
    return ElementRef(std::make_shared<FakeElement>(node_, automation_, cache));
  }

  Com<ElementRef> parent(View view) const override {
    if (node_->gone) return not_available();
    FakeNode* up = node_->parent_;
    while (up != nullptr && view == View::Control && !up->control) up = up->parent_;
    // Reaching the top is a success with an empty reference, so a caller has to test the reference
    // as well as the result.
    if (up == nullptr) return ElementRef();
    // Turns the plain parent pointer back into shared ownership, which works because nodes are
    // created by make_shared.
    return ElementRef(std::make_shared<FakeElement>(up->shared_from_this(), automation_, std::nullopt));
  }

  // Asks the live node even on a cached element, and a node that is gone has no patterns.
  bool has_pattern(int pattern) const override { return !node_->gone && node_->has(pattern); }

  Com<void> invoke() override {
    // The check comes first, so a refused call is not counted and does not run the hook.
    TAV_TRY(check(pattern::kInvoke, "invoke"));
    ++node_->invokes;
    if (node_->on_invoke) node_->on_invoke(*node_);
    return tav::ok();
  }
  Com<void> expand() override {
    TAV_TRY(check(pattern::kExpandCollapse, "expand"));
    node_->set(property::kExpandCollapseState, std::int32_t{1});
    return tav::ok();
  }
  Com<void> collapse() override {
    TAV_TRY(check(pattern::kExpandCollapse, "collapse"));
    node_->set(property::kExpandCollapseState, std::int32_t{0});
    return tav::ok();
  }
  Com<void> set_value(std::string_view text) override {
    TAV_TRY(check(pattern::kValue, "set_value"));
    // A node without the read-only property counts as writable, since an empty optional never
    // equals a value.
    if (node_->get(property::kValueIsReadOnly) == PropertyValue{true}) return failed(kFailed);
    node_->set(property::kValue, std::string(text));
    return tav::ok();
  }
  Com<void> scroll_into_view() override {
    TAV_TRY(check(pattern::kScrollItem, "scroll_into_view"));
    ++node_->scrolls_into_view;
    // Only the flag changes; the rectangle stays where the test put it.
    node_->set(property::kIsOffscreen, false);
    return tav::ok();
  }
  Com<void> set_scroll_percent(double horizontal, double vertical) override {
    TAV_TRY(check(pattern::kScroll, "set_scroll_percent"));
    node_->scroll_percents.emplace_back(horizontal, vertical);
    // In UI Automation -1 means leave this axis alone. A call with (-1, 50) records the pair as
    // given but changes only the vertical position.
    if (horizontal != -1) node_->set(property::kHorizontalScrollPercent, horizontal);
    if (vertical != -1) node_->set(property::kVerticalScrollPercent, vertical);
    return tav::ok();
  }
  Com<void> realize() override {
    TAV_TRY(check(pattern::kVirtualizedItem, "realize"));
    ++node_->realized;
    return tav::ok();
  }
  Com<std::vector<ElementRef>> current_selection() override {
    TAV_TRY(check(pattern::kSelection, "selection"));
    std::vector<ElementRef> selected;
    // Searches at any depth below the node, so items inside groups are found; the node itself is
    // not considered.
    auto visit = [&](auto& self, const FakeNodeRef& node) -> void {
      for (const FakeNodeRef& child : node->children_) {
        if (child->has(pattern::kSelectionItem) && child->get(property::kIsSelected) == PropertyValue{true}) {
          selected.push_back(std::make_shared<FakeElement>(child, automation_, std::nullopt));
        }
        self(self, child);
      }
    };
    visit(visit, node_);
    return selected;
  }
  Com<std::vector<ElementRef>> column_headers() override {
    TAV_TRY(check(pattern::kTable, "column_headers"));
    std::vector<ElementRef> headers;
    for (const FakeNodeRef& header : node_->column_headers) {
      headers.push_back(std::make_shared<FakeElement>(header, automation_, std::nullopt));
    }
    return headers;
  }
  Com<ElementRef> grid_item(std::int32_t row, std::int32_t column) override {
    TAV_TRY(check(pattern::kGrid, "grid_item"));
    // The sign is tested before the casts, which would turn -1 into a huge index. The column is
    // checked against its own row, as rows may differ in length.
    if (row < 0 || column < 0 || static_cast<std::size_t>(row) >= node_->grid.size() ||
        static_cast<std::size_t>(column) >= node_->grid[static_cast<std::size_t>(row)].size()) {
      return failed(kFailed);
    }
    return ElementRef(std::make_shared<FakeElement>(
        node_->grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)], automation_,
        std::nullopt));
  }
  Com<ElementRef> find_item_by_name(std::string_view name) override {
    TAV_TRY(check(pattern::kItemContainer, "find_item"));
    // Hidden items are kept apart from children_, which is the list that find_all walks. A name
    // that is not found gives an empty reference, not an error.
    for (const FakeNodeRef& item : node_->hidden_items) {
      if (item->get(property::kName) == PropertyValue{std::string(name)}) {
        return ElementRef(std::make_shared<FakeElement>(item, automation_, std::nullopt));
      }
    }
    return ElementRef();
  }
  Com<void> set_focus() override {
    // Focus belongs to no pattern, so the tests from check() that apply are repeated here without
    // the pattern.
    if (node_->gone) return not_available();
    if (node_->failing_calls.contains("set_focus")) return failed(kFailed);
    // Focus is unique across the windows, so it is cleared everywhere before this node gets it;
    // the other order would wipe it out again. The const_cast is needed because elements hold the
    // automation as const.
    for (FakeWindow& window : const_cast<FakeAutomation*>(automation_)->windows()) {
      auto clear = [](auto& self, FakeNode& node) -> void {
        if (node.properties_.contains(property::kHasKeyboardFocus))
          node.set(property::kHasKeyboardFocus, false);
        for (const FakeNodeRef& child : node.children_) self(self, *child);
      };
      clear(clear, *window.root);
    }
    node_->set(property::kHasKeyboardFocus, true);
    return tav::ok();
  }

 private:
  // Decides the order of errors: a gone node first, then a missing pattern, then an injected
  // failure. A test must put exactly the name passed as call into failing_calls, such as
  // "selection" for current_selection or "find_item" for find_item_by_name.
  Com<void> check(int pattern, const char* call) const {
    if (node_->gone) return not_available();
    if (!node_->has(pattern)) return no_pattern();
    if (node_->failing_calls.contains(call)) return failed(kFailed);
    return tav::ok();
  }

  static bool matches(const FakeNode& node, const Condition& condition) {
    switch (condition.kind) {
      case Condition::Kind::True:
      case Condition::Kind::RawView:
        return true;
      case Condition::Kind::ControlView:
        return node.control;
      case Condition::Kind::Property: {
        // A property that was never set matches no value, not even an empty one.
        auto value = node.get(condition.property);
        return value && *value == condition.value;
      }
      case Condition::Kind::And:
        // With no parts, And matches every node and Or matches none.
        return std::all_of(condition.parts.begin(), condition.parts.end(),
                           [&node](const Condition& part) { return matches(node, part); });
      case Condition::Kind::Or:
        return std::any_of(condition.parts.begin(), condition.parts.end(),
                           [&node](const Condition& part) { return matches(node, part); });
    }
    return false;
  }

  // Needs cache_ to be set, which cached_children checks first. A child outside the control view
  // is replaced in place by its own children, so the order is kept.
  void collect_children(const FakeNode& node, bool control_view, std::vector<ElementRef>& out) const {
    for (const FakeNodeRef& child : node.children_) {
      if (control_view && !child->control) {
        collect_children(*child, control_view, out);
        continue;
      }
      // Each child gets a cache of the same kind, taken now, so a caller can go on down the tree
      // with cached reads.
      out.push_back(std::make_shared<FakeElement>(child, automation_, cache_->kind));
    }
  }

  FakeNodeRef node_;
  const FakeAutomation* automation_;
  std::optional<Cache> cache_;
};

FakeNodeRef FakeNode::make(std::string_view role, std::string_view name) {
  auto node = std::make_shared<FakeNode>();
  // A role name without a control type gives 0. The settings below fill the common properties with
  // neutral values, so that reading them gives a typed value and not an empty one; patterns have
  // to be added separately.
  node->set(property::kControlType, role_control_type(role).value_or(0));
  node->set(property::kName, std::string(name));
  node->set(property::kAutomationId, std::string());
  node->set(property::kClassName, std::string());
  node->set(property::kIsEnabled, true);
  node->set(property::kIsOffscreen, false);
  node->set(property::kHasKeyboardFocus, false);
  node->set(property::kIsKeyboardFocusable, false);
  node->set(property::kIsPassword, false);
  node->set(property::kBoundingRectangle, Rect{});
  return node;
}

// Overwrites an earlier value. Returning the shared pointer lets calls be chained, and it requires
// that the node is already owned by one.
FakeNodeRef FakeNode::set(int property, PropertyValue value) {
  properties_[property] = std::move(value);
  return shared_from_this();
}

FakeNodeRef FakeNode::with_pattern(int pattern) {
  patterns_.insert(pattern);
  return shared_from_this();
}

FakeNodeRef FakeNode::at(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  return set(property::kBoundingRectangle, Rect{x, y, width, height});
}

FakeNodeRef FakeNode::id(std::string_view automation_id) {
  return set(property::kAutomationId, std::string(automation_id));
}
FakeNodeRef FakeNode::cls(std::string_view class_name) {
  return set(property::kClassName, std::string(class_name));
}

FakeNodeRef FakeNode::value(std::string_view text, bool read_only) {
  // The pattern goes with its properties: without it, reading them through an element fails with
  // kNoPattern. The helpers below do the same for their patterns.
  with_pattern(pattern::kValue);
  set(property::kValue, std::string(text));
  return set(property::kValueIsReadOnly, read_only);
}

FakeNodeRef FakeNode::toggle(std::int32_t state) {
  with_pattern(pattern::kToggle);
  return set(property::kToggleState, state);
}

FakeNodeRef FakeNode::selectable(bool selected) {
  with_pattern(pattern::kSelectionItem);
  return set(property::kIsSelected, selected);
}

FakeNodeRef FakeNode::expandable(std::int32_t state) {
  with_pattern(pattern::kExpandCollapse);
  return set(property::kExpandCollapseState, state);
}

FakeNodeRef FakeNode::scrollable(double horizontal_percent, double vertical_percent, double horizontal_view,
                                 double vertical_view) {
  with_pattern(pattern::kScroll);
  set(property::kHorizontalScrollPercent, horizontal_percent);
  set(property::kVerticalScrollPercent, vertical_percent);
  set(property::kHorizontalViewSize, horizontal_view);
  set(property::kVerticalViewSize, vertical_view);
  set(property::kHorizontallyScrollable, horizontal_percent >= 0);
  // A negative percent marks an axis that cannot scroll: -1 and 0 give a node that scrolls
  // vertically but not horizontally.
  return set(property::kVerticallyScrollable, vertical_percent >= 0);
}

FakeNodeRef FakeNode::add(FakeNodeRef child) {
  // The parent pointer does not own, so parent and child do not keep each other alive. Give a node
  // one parent only, since a second add would overwrite this pointer and leave the node in both
  // lists.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return shared_from_this();
}

std::optional<PropertyValue> FakeNode::get(int property) const {
  auto found = properties_.find(property);
  if (found == properties_.end()) return std::nullopt;
  return found->second;
}

FakeNodeRef FakeAutomation::add_window(WindowInfo info, FakeNodeRef root) {
  root->set(property::kNativeWindowHandle, info.handle);
  // A root without a name takes the window title; one that has a name keeps it.
  if (root->get(property::kName) == PropertyValue{std::string()}) root->set(property::kName, info.title);
  // Replaces any rectangle that the test gave the root before.
  root->at(info.bounds.x, info.bounds.y, info.bounds.width, info.bounds.height);
  // A new window goes behind those already there, as the list runs from front to back. The info is
  // moved last because the lines above still read it.
  windows_.push_back(FakeWindow{std::move(info), root});
  return root;
}

// Do not keep the reference across raise(), which reorders the list and may put another window in
// its place.
FakeWindow& FakeAutomation::window(std::uint64_t handle) {
  for (FakeWindow& window : windows_) {
    if (window.info.handle == handle) return window;
  }
  return windows_.at(windows_.size());  // throws: the tests name only windows they added
}

void FakeAutomation::raise(std::uint64_t handle) {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [handle](const FakeWindow& window) { return window.info.handle == handle; });
  // Brings one window to the front and keeps the order of the others: A, B, C becomes C, A, B when
  // C is raised. An unknown handle changes nothing.
  if (found != windows_.end()) std::rotate(windows_.begin(), found, found + 1);
}

FakeNodeRef FakeAutomation::node_at(Point point) const {
  for (const FakeWindow& window : windows_) {
    if (!window.visible) continue;
    auto box = window.root->get(property::kBoundingRectangle);
    // The frontmost visible window containing the point decides alone; those behind it are not
    // tried, even if only the root is hit.
    if (!box || !std::get<Rect>(*box).contains(point)) continue;
    // The deepest node there, the later one among equals (drop-downs and pop-ups lie outside
    // their parents' rectangles, so every node is looked at).
    FakeNodeRef deepest = window.root;
    int deepest_level = 0;
    auto visit = [&](auto& self, const FakeNodeRef& node, int level) -> void {
      for (const FakeNodeRef& child : node->children_) {
        // Skips the whole subtree of a node that is gone.
        if (child->gone) continue;
        auto child_box = child->get(property::kBoundingRectangle);
        // The >= lets a later node win at equal depth: of two overlapping siblings on level 1, the
        // second one is returned.
        if (child_box && std::get<Rect>(*child_box).contains(point) && level + 1 >= deepest_level) {
          deepest = child;
          deepest_level = level + 1;
        }
        self(self, child, level + 1);
      }
    };
    visit(visit, window.root, 0);
    return deepest;
  }
  return nullptr;
}

// Climbs to the top of the tree and looks for the window with that root. The result is 0 for a
// node whose tree belongs to no window, such as one that was never added.
std::uint64_t FakeAutomation::window_of(const FakeNode& node) const {
  const FakeNode* top = &node;
  while (top->parent_ != nullptr) top = top->parent_;
  for (const FakeWindow& window : windows_) {
    if (window.root.get() == top) return window.info.handle;
  }
  return 0;
}

ElementRef FakeAutomation::element(const FakeNodeRef& node, std::optional<CacheKind> cache) const {
  return std::make_shared<FakeElement>(node, this, cache);
}

Com<ElementRef> FakeAutomation::element_from_handle(std::uint64_t handle) {
  for (const FakeWindow& window : windows_) {
    if (window.info.handle != handle) continue;
    // A known window whose element cannot be reached gives a different error from an unknown
    // handle, which ends at the invalid handle error below.
    if (window.unreachable || window.root->gone) return not_available();
    return element(window.root, std::nullopt);
  }
  return ComError{static_cast<std::int32_t>(0x80070578u), "Invalid window handle."};
}

Com<ElementRef> FakeAutomation::element_from_point(std::int32_t x, std::int32_t y) {
  FakeNodeRef node = node_at(Point{x, y});
  // A point outside the windows is a success with an empty reference.
  if (!node) return ElementRef();
  return element(node, std::nullopt);
}

Com<ElementRef> FakeAutomation::focused_element() {
  if (focus_fails) return failed(kFailed);
  for (const FakeWindow& window : windows_) {
    FakeNodeRef focused;
    auto visit = [&](auto& self, const FakeNodeRef& node) -> void {
      // Stops the search in the remaining siblings once a node is found, so the first focused node
      // in tree order is returned.
      if (focused) return;
      if (node->get(property::kHasKeyboardFocus) == PropertyValue{true}) {
        focused = node;
        return;
      }
      for (const FakeNodeRef& child : node->children_) self(self, child);
    };
    visit(visit, window.root);
    if (focused) return element(focused, std::nullopt);
  }
  return ElementRef();
}

Com<void> FakeAutomation::build_condition(const Condition& /*condition*/) {
  // The same field makes find_all fail, so one setting covers both ways of building a condition.
  if (condition_error) return *condition_error;
  return tav::ok();
}

Com<bool> FakeAutomation::compare(const UiElement& first, const UiElement& second) {
  // Compares the nodes and not the objects, because separate calls return separate elements for
  // the same node.
  return node_of(first) == node_of(second);
}

FakeNodeRef FakeAutomation::node_of(const UiElement& element) {
  // An element of another class has no node here and gives null.
  const auto* fake = dynamic_cast<const FakeElement*>(&element);
  return fake != nullptr ? fake->node() : nullptr;
}

std::optional<WindowInfo> FakeDesk::window_info(std::uint64_t handle) {
  for (const FakeWindow& window : automation_.windows()) {
    // A hidden window is treated like a closed one.
    if (window.info.handle == handle && window.visible) return window.info;
  }
  return std::nullopt;
}

std::uint64_t FakeDesk::root_window_at(Point point) {
  for (const FakeWindow& window : automation_.windows()) {
    const Rect& bounds = window.info.bounds;
    // The right and bottom edges are outside: a window at x 0 with width 400 covers 0 to 399. This
    // reads info.bounds, while node_at reads the root's rectangle, so a test that moves a window
    // has to change both.
    if (window.visible && point.x >= bounds.x && point.x < bounds.x + bounds.width && point.y >= bounds.y &&
        point.y < bounds.y + bounds.height) {
      return window.info.handle;
    }
  }
  return 0;
}

// There are no child windows here, so each handle is its own root.
std::uint64_t FakeDesk::root_of(std::uint64_t window) { return window; }

Outcome<void> FakeDesk::focus_app_window(std::uint64_t window) {
  // A refused request is not recorded in focused.
  if (focus_failure) return *focus_failure;
  focused.push_back(window);
  return tav::ok();
}

void FakeDesk::set_foreground_window(std::uint64_t window) { foreground.push_back(window); }

std::uint32_t FakeDesk::window_style(std::uint64_t window) {
  auto found = styles.find(window);
  return found == styles.end() ? 0 : found->second;
}

Outcome<WindowInfo> FakeDesk::app_target_window() {
  // Without a chosen target the front window is used. With no windows, 0 is looked up and leads to
  // the failure below, as does a hidden target.
  std::uint64_t handle =
      target.value_or(automation_.windows().empty() ? 0 : automation_.windows().front().info.handle);
  auto info = window_info(handle);
  if (!info) return protocol::Failure{protocol::FailureKind::Fail, "the window is no longer open"};
  return *info;
}

void FakeDesk::land_click(Point point, bool with_control) {
  FakeNodeRef node = automation_.node_at(point);
  // A click on empty space or on an inert node has no effect, though the callers have already
  // recorded it.
  if (!node || node->inert) return;
  ++node->clicks;
  if (with_control) ++node->control_clicks;
  // Toggling takes precedence over selecting. With an empty cycle the state stays as it is and the
  // click may act as a selection instead.
  if (node->has(pattern::kToggle) && !node->toggle_cycle.empty()) {
    auto state = node->get(property::kToggleState);
    auto& cycle = node->toggle_cycle;
    auto found = state ? std::find(cycle.begin(), cycle.end(), std::get<std::int32_t>(*state)) : cycle.end();
    // Steps to the next state and wraps around: with the cycle 0, 1, 2 a click turns 0 into 1 and
    // 2 into 0. A state outside the cycle goes to its first entry.
    std::size_t next =
        found == cycle.end() ? 0 : static_cast<std::size_t>(found - cycle.begin() + 1) % cycle.size();
    node->set(property::kToggleState, cycle[next]);
  } else if (node->has(pattern::kSelectionItem)) {
    bool selected = node->get(property::kIsSelected) == PropertyValue{true};
    FakeNode* list = node->parent();
    while (list != nullptr && !list->has(pattern::kSelection)) list = list->parent();
    // A plain click first clears the items of the nearest ancestor with the selection pattern,
    // leaving this one alone selected. With Control only this item is flipped; without such an
    // ancestor the others keep their state.
    if (!with_control && list != nullptr) {
      auto clear = [](auto& self, FakeNode& under) -> void {
        for (const FakeNodeRef& child : under.children()) {
          if (child->has(pattern::kSelectionItem)) child->set(property::kIsSelected, false);
          self(self, *child);
        }
      };
      clear(clear, *list);
    }
    node->set(property::kIsSelected, with_control ? !selected : true);
  }
  // Runs last, so the hook sees the new state and may change the tree.
  if (node->on_click) node->on_click(*node);
}

Outcome<void> FakeDesk::click_at(Point point, std::uint32_t count, protocol::MouseButton button) {
  clicks.push_back(Click{point, count, button, {}});
  if (button == protocol::MouseButton::Left) {
    // A count of 0 still lands one click, and a double click lands two, which moves a toggle two
    // steps. The node is looked up again for each, so a hook on the first can change what the
    // second hits. Other buttons are recorded only.
    for (std::uint32_t i = 0; i < std::max<std::uint32_t>(count, 1); ++i) land_click(point, false);
  }
  return tav::ok();
}

Outcome<void> FakeDesk::modifier_click(Point point, std::string_view modifier) {
  clicks.push_back(Click{point, 1, protocol::MouseButton::Left, std::string(modifier)});
  // Only Control changes the effect; with another modifier the click lands like a plain one.
  land_click(point, modifier == "Control");
  return tav::ok();
}

Outcome<void> FakeDesk::press_keys(std::string_view chord) {
  // Keys, typed text and wheel turns are only recorded; a test that needs an effect has to change
  // the nodes itself.
  keys.emplace_back(chord);
  return tav::ok();
}

Outcome<void> FakeDesk::type_text(std::string_view text) {
  typed.emplace_back(text);
  return tav::ok();
}

Outcome<void> FakeDesk::wheel_at(Point point, protocol::WheelTurn turn) {
  wheels.push_back(Wheel{point, turn.vertical, turn.horizontal});
  return tav::ok();
}

FakeDesk::FakeDesk(FakeAutomation& automation, time::ManualClock& clock)
    : Desk(clock), automation_(automation) {
  // The code under test pauses on the test's own thread: each pause moves the clock itself.
  clock.advance_on_blocking_sleep([this] {
    if (on_sleep) on_sleep(clock_ms());
  });
}

std::uint64_t FakeDesk::clock_ms() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic_now().time_since_epoch())
          .count());
}

}  // namespace tav::desktop::uia
