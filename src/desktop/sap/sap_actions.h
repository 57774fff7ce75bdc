// Actions on SAP GUI elements named by a SAP handle: each resolves the handle, uses the scripting
// model's own methods and properties ("Press", "Select", "SetFocus", "DoubleClick", "Text",
// "Selected", "Key"), and falls back to real input on the screen only when the scripting call is
// missing or refused. The answer names the way that was taken.
//
// API for the worker's dispatcher (element requests whose handle has bit 31 set):
//   `ready`                 sap_readiness
//   `click`, `click_button` sap_click, answered as {"method": m}
//   `fill`, `clear`         sap_set_text (an empty text for `clear`), answered as {"method": m}
//   `check`                 sap_check
//   `select`                sap_select_option
//   `drag`, `hover`, `scroll` act at the centre of sap_element_rect (no area: kSapNoArea)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/geometry.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"
#include "desktop/protocol/readiness.h"
#include "desktop/protocol/response.h"
#include "desktop/sap/sap_handles.h"

namespace tav::desktop::sap {

inline constexpr std::string_view kSapNoArea = "the SAP element has no area on screen";
inline constexpr std::string_view kSapNotEditable = "the SAP element is not editable";
// How many combo box entries are considered.
inline constexpr std::int32_t kSapMaxComboEntries = 500;

// The real input that the fallbacks use; the worker gives its own, tests a recording fake. A
// failure passes on unchanged.
class SapInput {
 public:
  SapInput() = default;
  SapInput(const SapInput&) = delete;
  SapInput& operator=(const SapInput&) = delete;
  virtual ~SapInput() = default;

  // The open app's window brought to the foreground, and kept as the worker's last focused window.
  virtual Result<void, protocol::Failure> focus_app_window() = 0;
  virtual Result<void, protocol::Failure> click_at(Point point, std::uint32_t count,
                                                   protocol::MouseButton button) = 0;
  // A key chord ("Control+a") or a named key ("Delete").
  virtual Result<void, protocol::Failure> press_keys(std::string_view chord) = 0;
  virtual Result<void, protocol::Failure> type_text(std::string_view text) = 0;
};

// A real click at the component's centre: "physical", or kind "fail" kSapNoArea without an area.
Result<std::string, protocol::Failure> sap_physical_click(const SapComponent& component, std::uint32_t count,
                                                          protocol::MouseButton button, SapInput& input);

// "sap_press", "sap_select", "sap_toggle", "sap_focus", "sap_double_click" or "physical".
Result<std::string, protocol::Failure> sap_click(platform::SapScripting& scripting,
                                                 const SapHandleTable& table, std::uint32_t handle,
                                                 std::uint32_t count, protocol::MouseButton button,
                                                 SapInput& input);

// "sap_text", or "keyboard" after selecting the field's text and typing (Delete for an empty text).
Result<std::string, protocol::Failure> sap_set_text(platform::SapScripting& scripting,
                                                    const SapHandleTable& table, std::uint32_t handle,
                                                    std::string_view value, SapInput& input);

// Sets a check box or radio button to `checked` when `click` allows a change.
Result<protocol::Acted, protocol::Failure> sap_check(platform::SapScripting& scripting,
                                                     const SapHandleTable& table, std::uint32_t handle,
                                                     bool checked, bool click);

// Selects the one combo box entry that `options` names.
Result<protocol::Acted, protocol::Failure> sap_select_option(platform::SapScripting& scripting,
                                                             const SapHandleTable& table,
                                                             std::uint32_t handle,
                                                             const std::vector<std::string>& options);

// The readiness of the element for `need` (its pointer part is not consulted on this path).
Result<protocol::Readiness, protocol::Failure> sap_readiness(platform::SapScripting& scripting,
                                                             const SapHandleTable& table,
                                                             std::uint32_t handle,
                                                             const protocol::Need& need);

// The element's screen rectangle.
Result<Rect, protocol::Failure> sap_element_rect(platform::SapScripting& scripting,
                                                 const SapHandleTable& table, std::uint32_t handle);

}  // namespace tav::desktop::sap
