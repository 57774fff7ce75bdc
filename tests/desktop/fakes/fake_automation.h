// An element tree that stands in for UI Automation in the tests of the element layer and of the
// worker: top-level windows (front to back) holding trees of nodes with properties, patterns and
// behaviours, behind the same `Automation` and `Desk` interfaces as the real client.
//
// Like the real service it keeps the cached/current split: an element fetched with a cache
// request answers `cached` with the values of that moment, while `current` reads the node as it is
// now. A node can be marked gone (every current read then fails with `kElementNotAvailable`),
// taken out of the control view, or told to fail single property reads or pattern calls. Pattern
// methods change the node's state as the application would (Invoke counts and runs a hook, Expand
// and Collapse set the state, SetValue the value, SetScrollPercent the percents). A physical
// click through `FakeDesk` lands on the deepest node under the point and, unless the node says
// otherwise, cycles a toggle state or selects a selection item.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/element/automation.h"

namespace tav::desktop::uia {

class FakeNode;
using FakeNodeRef = std::shared_ptr<FakeNode>;

class FakeNode : public std::enable_shared_from_this<FakeNode> {
 public:
  // A node of the role's control type (from the role table; "unknown" gives 0) with a name, a
  // rectangle at (0, 0) of no size, enabled, on screen and in the control view.
  static FakeNodeRef make(std::string_view role, std::string_view name = "");

  // Builder steps; each returns the node.
  FakeNodeRef set(int property, PropertyValue value);
  FakeNodeRef with_pattern(int pattern);
  FakeNodeRef at(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  FakeNodeRef id(std::string_view automation_id);
  FakeNodeRef cls(std::string_view class_name);
  FakeNodeRef value(std::string_view text, bool read_only = false);
  FakeNodeRef toggle(std::int32_t state);
  FakeNodeRef selectable(bool selected);
  FakeNodeRef expandable(std::int32_t state);
  FakeNodeRef scrollable(double horizontal_percent, double vertical_percent, double horizontal_view,
                         double vertical_view);
  FakeNodeRef add(FakeNodeRef child);

  FakeNode* parent() const { return parent_; }
  const std::vector<FakeNodeRef>& children() const { return children_; }
  FakeNodeRef child(std::size_t index) const { return children_.at(index); }
  void remove_children() { children_.clear(); }

  std::optional<PropertyValue> get(int property) const;
  bool has(int pattern) const { return patterns_.contains(pattern); }
  void drop_pattern(int pattern) { patterns_.erase(pattern); }

  // Out of the control view: searches in the control view and control-view parents pass over it.
  bool control = true;
  // Gone from its application.
  bool gone = false;
  // Current reads of these properties fail with the given code.
  std::map<int, std::int32_t> failing_current;
  // Cached reads of these properties fail.
  std::set<int> failing_cached;
  // Pattern calls ("invoke", "expand", "collapse", "set_value", "scroll_into_view",
  // "set_scroll_percent", "set_focus") that fail.
  std::set<std::string> failing_calls;
  // Toggle states a physical click steps through (after the current one, cyclically).
  std::vector<std::int32_t> toggle_cycle{0, 1};
  // A physical click changes nothing.
  bool inert = false;
  // Runs on Invoke and on a physical click (after the built-in change).
  std::function<void(FakeNode&)> on_invoke;
  std::function<void(FakeNode&)> on_click;
  // Table headers, grid cells, items the item container finds without their being in the tree.
  std::vector<FakeNodeRef> column_headers;
  std::vector<std::vector<FakeNodeRef>> grid;
  std::vector<FakeNodeRef> hidden_items;

  // What was asked of the node.
  int invokes = 0;
  int clicks = 0;
  int control_clicks = 0;
  int scrolls_into_view = 0;
  int realized = 0;
  std::vector<std::pair<double, double>> scroll_percents;

 private:
  friend class FakeElement;
  friend class FakeAutomation;
  std::map<int, PropertyValue> properties_;
  std::set<int> patterns_;
  std::vector<FakeNodeRef> children_;
  FakeNode* parent_ = nullptr;
};

struct FakeWindow {
  WindowInfo info;
  FakeNodeRef root;
  bool visible = true;
  // ElementFromHandle fails for it.
  bool unreachable = false;
};

class FakeAutomation : public Automation {
 public:
  // Adds a top-level window behind the others; its root node gets the window's handle, title and
  // rectangle. Returns the root.
  FakeNodeRef add_window(WindowInfo info, FakeNodeRef root);
  FakeWindow& window(std::uint64_t handle);
  // Front to back.
  std::vector<FakeWindow>& windows() { return windows_; }
  // Brings the window to the front of the others.
  void raise(std::uint64_t handle);
  // The deepest node under a point in the front window there; null when none.
  FakeNodeRef node_at(Point point) const;
  // The window whose tree holds the node; 0 when none.
  std::uint64_t window_of(const FakeNode& node) const;

  // An element for a node, with or without a cache of the given kind.
  ElementRef element(const FakeNodeRef& node, std::optional<CacheKind> cache = CacheKind::Element) const;

  Com<ElementRef> element_from_handle(std::uint64_t window) override;
  Com<ElementRef> element_from_point(std::int32_t x, std::int32_t y) override;
  Com<ElementRef> focused_element() override;
  Com<bool> compare(const UiElement& first, const UiElement& second) override;
  Com<void> build_condition(const Condition& condition) override;

  // The node of an element made here.
  static FakeNodeRef node_of(const UiElement& element);

  // Counts of the cross-process calls a real client would make, for tests of the call budget.
  mutable int find_all_calls = 0;
  mutable int cache_refreshes = 0;
  bool focus_fails = false;
  // Every condition fails to build with this error.
  std::optional<ComError> condition_error;

 private:
  std::vector<FakeWindow> windows_;
};

// Its time is the test's clock, which the element library's pauses move on (see `on_sleep`).
class FakeDesk : public Desk {
 public:
  FakeDesk(FakeAutomation& automation, time::ManualClock& clock);

  std::optional<WindowInfo> window_info(std::uint64_t window) override;
  std::uint64_t root_window_at(Point point) override;
  std::uint64_t root_of(std::uint64_t window) override;
  Outcome<void> focus_app_window(std::uint64_t window) override;
  void set_foreground_window(std::uint64_t window) override;
  std::uint32_t window_style(std::uint64_t window) override;
  Outcome<WindowInfo> app_target_window() override;
  Outcome<void> click_at(Point point, std::uint32_t count, protocol::MouseButton button) override;
  Outcome<void> modifier_click(Point point, std::string_view modifier) override;
  Outcome<void> press_keys(std::string_view chord) override;
  Outcome<void> type_text(std::string_view text) override;
  Outcome<void> wheel_at(Point point, protocol::WheelTurn turn) override;

  struct Click {
    Point point;
    std::uint32_t count = 1;
    protocol::MouseButton button = protocol::MouseButton::Left;
    std::string modifier;
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct Wheel {
    Point point;
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
  };

  std::vector<Click> clicks;
  std::vector<Wheel> wheels;
  std::vector<std::string> keys;
  std::vector<std::string> typed;
  std::vector<std::uint64_t> focused;
  std::vector<std::uint64_t> foreground;
  // The clock's monotonic reading in milliseconds.
  std::uint64_t clock_ms() const;
  // Runs after every pause, to change the tree while an operation waits.
  std::function<void(std::uint64_t now_ms)> on_sleep;
  // When set, focusing fails with it.
  std::optional<protocol::Failure> focus_failure;
  // Style bits by window handle.
  std::map<std::uint64_t, std::uint32_t> styles;
  // The app's target window; the first window when none.
  std::optional<std::uint64_t> target;

 private:
  void land_click(Point point, bool with_control);
  FakeAutomation& automation_;
};

}  // namespace tav::desktop::uia
