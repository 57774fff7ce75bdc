// What the worker finds on the desktop: screen rectangles, top-level windows, the apps a test may
// name and single UI elements, with the handles by which later requests name an element.
//
// The worker writes each record as a JSON value (members sorted by name on the wire); the runner
// reads it in the object form (members in any order, others skipped) or the array form (values in
// declared order). Every member is required except `Element`'s `automationId` and `className`
// (the empty text when absent, left out when empty) and `value` (absent, or null, is none; left out
// when none). Integers take only JSON integers within their width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/geometry.h"
#include "base/json/record.h"

namespace tav::desktop::protocol {

// A turn of the mouse wheel in the system's wheel units (120 a notch): `vertical` positive away from
// the user, `horizontal` positive to the right. Named fields, since the two amounts are easily
// swapped and both are plain numbers.
struct WheelTurn {
  std::int32_t horizontal = 0;
  std::int32_t vertical = 0;
  friend bool operator==(const WheelTurn&, const WheelTurn&) = default;
};

// A mouse button, for a click on the desktop or on a page alike.
enum class MouseButton : std::uint8_t { Left, Right, Middle };

// A top-level window of the open app.
struct Window {
  std::string title;
  std::uint32_t process_id = 0;
  // The full path of the owning process's image; empty when it cannot be queried.
  std::string process;
  Rect bounds;

  friend bool operator==(const Window&, const Window&) = default;
};

// An app that a desktop test may name.
struct App {
  // The app's name for tests: `app_slug` of its title.
  std::string name;
  std::string title;
  std::vector<std::string> aliases;
  // "exe", "packaged" or "profile".
  std::string kind;
  // What the worker starts for the app.
  std::string target;

  friend bool operator==(const App&, const App&) = default;
};

// A UI element that `find` located.
struct Element {
  // The handle by which later requests name the element.
  std::uint32_t id = 0;
  std::string role;
  std::string name;
  std::string automation_id;
  std::string class_name;
  std::optional<std::string> value;
  bool visible = false;
  bool enabled = false;
  Rect bounds;
  // The title of the top-level window in which the element was found; may be empty.
  std::string window;

  friend bool operator==(const Element&, const Element&) = default;
};

// Element handles. Elements found through UI Automation or on the screen by text recognition get
// numbers from 1 up; elements found through SAP GUI Scripting get numbers with the highest bit set,
// so a handle tells which of the worker's caches holds its element.
inline constexpr std::uint32_t kSapHandleBit = 0x8000'0000;

inline bool is_sap_handle(std::uint32_t handle) { return (handle & kSapHandleBit) != 0; }

// Hands out the handles of one kind. UI Automation handles run from 1 to 2^31 - 1 and start again
// at 1, so they never reach the bit that marks SAP GUI handles; SAP GUI handles run from 2^31 + 1
// to 2^32 - 1 and start again at 2^31 + 1. Neither kind is ever 0.
class HandleCounter {
 public:
  enum class Kind : std::uint8_t { Automation, Sap };

  explicit HandleCounter(Kind kind) : kind_(kind) {}

  std::uint32_t next();

  // A counter whose last number below the kind's base was `last`, to reach the wrap-around.
  static HandleCounter resuming_after_for_test(Kind kind, std::uint32_t last) {
    HandleCounter counter(kind);
    counter.last_ = last;
    return counter;
  }

 private:
  Kind kind_;
  // The last number handed out below the kind's base; 0 before the first.
  std::uint32_t last_ = 0;
};

// The app list as the `desktop apps` command prints it with its JSON option: indented text (two
// spaces per level), each app's members in declared order, "[]" for an empty list.
std::string apps_to_json(const std::vector<App>& apps);

}  // namespace tav::desktop::protocol

namespace tav::json {

// Rectangles go on the wire as the desktop protocol's "Rect".
template <>
struct Record<Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto members = std::tuple{
      required("x", &Rect::x),
      required("y", &Rect::y),
      required("width", &Rect::width),
      required("height", &Rect::height),
  };
};

template <>
struct Record<desktop::protocol::Window> {
  static constexpr std::string_view name = "Window";
  static constexpr auto members = std::tuple{
      required("title", &desktop::protocol::Window::title),
      required("process_id", &desktop::protocol::Window::process_id),
      required("process", &desktop::protocol::Window::process),
      required("bounds", &desktop::protocol::Window::bounds),
  };
};

template <>
struct Record<desktop::protocol::App> {
  static constexpr std::string_view name = "App";
  static constexpr auto members = std::tuple{
      required("name", &desktop::protocol::App::name),
      required("title", &desktop::protocol::App::title),
      required("aliases", &desktop::protocol::App::aliases),
      required("kind", &desktop::protocol::App::kind),
      required("target", &desktop::protocol::App::target),
  };
};

template <>
struct Record<desktop::protocol::Element> {
  static constexpr std::string_view name = "Element";
  static constexpr auto members = std::tuple{
      required("id", &desktop::protocol::Element::id),
      required("role", &desktop::protocol::Element::role),
      required("name", &desktop::protocol::Element::name),
      defaulted("automationId", &desktop::protocol::Element::automation_id).omit_if_empty(),
      defaulted("className", &desktop::protocol::Element::class_name).omit_if_empty(),
      optional("value", &desktop::protocol::Element::value).omit_if_none(),
      required("visible", &desktop::protocol::Element::visible),
      required("enabled", &desktop::protocol::Element::enabled),
      required("bounds", &desktop::protocol::Element::bounds),
      required("window", &desktop::protocol::Element::window),
  };
};

}  // namespace tav::json
