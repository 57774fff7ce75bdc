// The narrow view of UI Automation that the element layer works over: an automation client that
// hands out elements (from a window, from a screen point, the focused one) and elements with their
// cached and current properties, their patterns, their place in the tree and searches below them.
//
// Two implementations: the UI Automation COM client on Windows (platform/win32), and
// `FakeAutomation` (tests/desktop/fakes/fake_automation.h), an element tree with the same
// cached/current split for the tests. Beside it, `Desk` gathers the few window-manager and input
// services the element operations need (window facts, what lies under a point, focusing, clicking,
// typing, waiting), which the worker supplies from its own window and input code.
//
// Every call answers a value: a `ComError` carries the failing call's result code and its system
// message, and `kElementNotAvailable` marks an element that has gone from its application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "base/time/clock.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/response.h"
#include "platform/top_window.h"

namespace tav::desktop::uia {

// UIA_E_ELEMENTNOTAVAILABLE: the element is no longer part of its application's tree.
inline constexpr std::int32_t kElementNotAvailable = static_cast<std::int32_t>(0x80040201u);
// E_NOINTERFACE: the element does not offer the pattern a call needs.
inline constexpr std::int32_t kNoPattern = static_cast<std::int32_t>(0x80004002u);
// E_FAIL: any other failure of the automation service.
inline constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005u);

struct ComError {
  std::int32_t code = kFailed;
  // The system's message for the code.
  std::string text;
};

template <typename T>
using Com = Result<T, ComError>;

// What an element operation answers: its value or the worker's `Failure`.
template <typename T>
using Outcome = Result<T, protocol::Failure>;

// A property value; which alternative a property has is fixed by the property.
using PropertyValue =
    std::variant<std::monostate, bool, std::int32_t, double, std::string, Rect, std::uint64_t>;

// The UI Automation property identifiers the layer reads.
namespace property {
inline constexpr int kBoundingRectangle = 30001;  // Rect
inline constexpr int kProcessId = 30002;          // int32
inline constexpr int kControlType = 30003;        // int32
inline constexpr int kName = 30005;               // text
inline constexpr int kHasKeyboardFocus = 30008;   // bool
inline constexpr int kIsKeyboardFocusable = 30009;
inline constexpr int kIsEnabled = 30010;
inline constexpr int kAutomationId = 30011;  // text
inline constexpr int kClassName = 30012;     // text
inline constexpr int kIsPassword = 30019;
inline constexpr int kNativeWindowHandle = 30020;  // uint64
inline constexpr int kIsOffscreen = 30022;
inline constexpr int kValue = 30045;  // Value pattern, text
inline constexpr int kValueIsReadOnly = 30046;
inline constexpr int kHorizontalScrollPercent = 30053;  // Scroll pattern, double
inline constexpr int kHorizontalViewSize = 30054;
inline constexpr int kVerticalScrollPercent = 30055;
inline constexpr int kVerticalViewSize = 30056;
inline constexpr int kHorizontallyScrollable = 30057;  // bool
inline constexpr int kVerticallyScrollable = 30058;
inline constexpr int kCanSelectMultiple = 30060;    // Selection pattern, bool
inline constexpr int kGridRowCount = 30062;         // Grid pattern, int32
inline constexpr int kGridColumnCount = 30063;      // Grid pattern, int32
inline constexpr int kExpandCollapseState = 30070;  // int32: 0 collapsed … 3 leaf
inline constexpr int kIsSelected = 30079;           // SelectionItem pattern, bool
inline constexpr int kToggleState = 30086;          // int32: 0 off, 1 on, 2 indeterminate
inline constexpr int kLegacyState = 30096;          // LegacyIAccessible pattern, int32 (state bits)
}  // namespace property

// The UI Automation pattern identifiers the layer uses.
namespace pattern {
inline constexpr int kInvoke = 10000;
inline constexpr int kSelection = 10001;
inline constexpr int kValue = 10002;
inline constexpr int kScroll = 10004;
inline constexpr int kExpandCollapse = 10005;
inline constexpr int kGrid = 10006;
inline constexpr int kSelectionItem = 10010;
inline constexpr int kTable = 10012;
inline constexpr int kText = 10014;
inline constexpr int kToggle = 10015;
inline constexpr int kScrollItem = 10017;
inline constexpr int kLegacyIAccessible = 10018;
inline constexpr int kItemContainer = 10019;
inline constexpr int kVirtualizedItem = 10020;
}  // namespace pattern

enum class Scope : std::uint8_t { Element = 1, Children = 2, Descendants = 4, Subtree = 7 };

// Which of the client's three cache requests an element was fetched with: the search's (the
// element's own properties and patterns), the snapshot's (the same for a whole subtree, with its
// children in the control view) or the descendant-name one (names of the raw-view descendants).
enum class CacheKind : std::uint8_t { Element, Subtree, Name };

enum class View : std::uint8_t { Control, Raw };

// A search condition, built from the few forms the layer needs.
struct Condition {
  enum class Kind : std::uint8_t { True, ControlView, RawView, Property, And, Or };
  Kind kind = Kind::True;
  int property = 0;
  PropertyValue value;
  std::vector<Condition> parts;

  static Condition always() { return {}; }
  static Condition control_view() { return {Kind::ControlView, 0, {}, {}}; }
  static Condition equals(int property, PropertyValue value) {
    return {Kind::Property, property, std::move(value), {}};
  }
  static Condition both(Condition first, Condition second);
  static Condition either(Condition first, Condition second);
};

class UiElement;
// A counted reference to an element; the last one to go releases it.
using ElementRef = std::shared_ptr<UiElement>;

class UiElement {
 public:
  virtual ~UiElement() = default;

  // A property as the cache request that fetched this element stored it.
  virtual Com<PropertyValue> cached(int property) const = 0;
  // A property as the application reports it now. A pattern's property fails with `kNoPattern`
  // when the element does not offer that pattern.
  virtual Com<PropertyValue> current(int property) const = 0;
  // The children stored by a subtree or descendant-name cache request, in tree order.
  virtual Com<std::vector<ElementRef>> cached_children() const = 0;
  // The elements in `scope` that meet `condition`, in tree order, each fetched with `cache` (or
  // with no cache).
  virtual Com<std::vector<ElementRef>> find_all(Scope scope, const Condition& condition,
                                                std::optional<CacheKind> cache) const = 0;
  // This element fetched again with `cache`.
  virtual Com<ElementRef> build_updated_cache(CacheKind cache) const = 0;
  // The parent in the given view; a null reference at the top.
  virtual Com<ElementRef> parent(View view) const = 0;
  // Whether asking for the pattern gives one.
  virtual bool has_pattern(int pattern) const = 0;

  // Pattern methods; each fails with `kNoPattern` when the element lacks the pattern.
  virtual Com<void> invoke() = 0;
  virtual Com<void> expand() = 0;
  virtual Com<void> collapse() = 0;
  virtual Com<void> set_value(std::string_view text) = 0;
  virtual Com<void> scroll_into_view() = 0;
  // -1 leaves a direction as it is.
  virtual Com<void> set_scroll_percent(double horizontal, double vertical) = 0;
  virtual Com<void> realize() = 0;
  virtual Com<std::vector<ElementRef>> current_selection() = 0;
  virtual Com<std::vector<ElementRef>> column_headers() = 0;
  // The grid's cell element; a null reference when there is none.
  virtual Com<ElementRef> grid_item(std::int32_t row, std::int32_t column) = 0;
  // The item container's first item whose name is `name`; a null reference when none.
  virtual Com<ElementRef> find_item_by_name(std::string_view name) = 0;
  // Gives the element the keyboard focus (not a pattern).
  virtual Com<void> set_focus() = 0;
};

class Automation {
 public:
  virtual ~Automation() = default;
  virtual Com<ElementRef> element_from_handle(std::uint64_t window) = 0;
  // A null reference when nothing is there.
  virtual Com<ElementRef> element_from_point(std::int32_t x, std::int32_t y) = 0;
  virtual Com<ElementRef> focused_element() = 0;
  virtual Com<bool> compare(const UiElement& first, const UiElement& second) = 0;
  // Builds the condition as a search with it would; the service's error when it cannot. A search
  // asks first, so that a condition it cannot build fails the search instead of finding nothing.
  virtual Com<void> build_condition(const Condition& condition) = 0;
};

// The facts of one visible top-level window, as the worker's desktop gives them.
using WindowInfo = platform::TopWindow;

// The element library's waits and pauses run on the clock a desk is made with.
class Desk {
 public:
  explicit Desk(const time::Clock& clock) : clock_(clock) {}
  virtual ~Desk() = default;
  const time::Clock& clock() const { return clock_; }

  // None unless the handle names a visible window.
  virtual std::optional<WindowInfo> window_info(std::uint64_t window) = 0;
  // The top-level window under a screen point (WindowFromPoint, then its root); 0 for none.
  virtual std::uint64_t root_window_at(Point point) = 0;
  // The root ancestor of a window; 0 when it has none.
  virtual std::uint64_t root_of(std::uint64_t window) = 0;
  // The app's window in front, or why it cannot be (the window closed, the desktop is locked).
  virtual Outcome<void> focus_app_window(std::uint64_t window) = 0;
  virtual void set_foreground_window(std::uint64_t window) = 0;
  // The window's style bits (GWL_STYLE); 0 when it cannot be read.
  virtual std::uint32_t window_style(std::uint64_t window) = 0;
  // The open app's window to act on; also remembered as the app's last window.
  virtual Outcome<WindowInfo> app_target_window() = 0;
  virtual Outcome<void> click_at(Point point, std::uint32_t count, protocol::MouseButton button) = 0;
  // One left click with the modifier key ("Control", "Shift") held.
  virtual Outcome<void> modifier_click(Point point, std::string_view modifier) = 0;
  virtual Outcome<void> press_keys(std::string_view chord) = 0;
  virtual Outcome<void> type_text(std::string_view text) = 0;
  // Turns the wheel at the point: the vertical amount first, then the horizontal one.
  virtual Outcome<void> wheel_at(Point point, protocol::WheelTurn turn) = 0;

 private:
  const time::Clock& clock_;
};

// The COM error as the worker reports it: kind "error" and the error's text.
protocol::Failure com_failure(const ComError& error);

// "the element is no longer there" (kind "fail") for an element that has gone, else `com_failure`.
protocol::Failure element_gone_error(const ComError& error);

// Typed reads of a property value; none when it holds another alternative.
std::optional<bool> as_bool(const PropertyValue& value);
std::optional<std::int32_t> as_int(const PropertyValue& value);
std::optional<double> as_double(const PropertyValue& value);
std::optional<std::string> as_text(const PropertyValue& value);
std::optional<Rect> as_rect(const PropertyValue& value);
std::optional<std::uint64_t> as_handle(const PropertyValue& value);

// A current property read typed, none on failure or another alternative.
std::optional<bool> current_bool(const UiElement& element, int property);
std::optional<std::int32_t> current_int(const UiElement& element, int property);
std::optional<double> current_double(const UiElement& element, int property);
std::optional<std::string> current_text(const UiElement& element, int property);

}  // namespace tav::desktop::uia
