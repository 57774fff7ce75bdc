/*
 * Carries out element actions on SAP GUI components through the scripting interface, with real
 * mouse or keyboard input as the fallback for clicking and setting text. Each public action except
 * the physical click first resolves its handle to a live object and component, and a failure there
 * ends the action. Clicks and text return the name of the way that worked. Checking and selecting
 * return an Acted result, in which a request that does not suit the component is a refusal and a
 * rejected property or call is a Failure.
 */
#include "desktop/sap/sap_actions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "desktop/sap/sap_views.h"

namespace tav::desktop::sap {

using platform::SapArg;
using platform::SapObject;

namespace {

protocol::Failure sap_fail(std::string message) {
  return protocol::Failure{protocol::FailureKind::Fail, std::move(message)};
}

std::string checked_text(bool checked) { return checked ? "true" : "false"; }

// Reads the list as key and label pairs. A combo without a readable list gives an empty result.
// Entries that cannot be read or are wholly blank are skipped, so positions here may differ from
// those in SAP.
std::vector<SapComboEntry> read_combo_entries(SapObject& combo) {
  std::vector<SapComboEntry> entries;
  const auto list = combo.get_object("Entries");
  if (!list) return entries;
  // An unreadable or negative count becomes 0, and a very large one is cut to kSapMaxComboEntries,
  // which bounds the number of scripting calls.
  const std::int32_t count = std::clamp(list->get_i32("Count").value_or(0), 0, kSapMaxComboEntries);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::array<SapArg, 1> args{SapArg(i)};
    const auto entry = list->call_object("ElementAt", args);
    if (!entry) continue;
    SapComboEntry read{entry->get_text("Key").value_or(""), entry->get_text("Value").value_or("")};
    if (read.key.empty() && read.value.empty()) continue;
    entries.push_back(std::move(read));
  }
  return entries;
}

}  // namespace

// Clicks the centre of the component's bounds with real mouse input. It needs an area to aim at,
// and the app window is focused first so that the click is meant for that window.
Result<std::string, protocol::Failure> sap_physical_click(const SapComponent& component, std::uint32_t count,
                                                          protocol::MouseButton button, SapInput& input) {
  if (!component.has_area()) return sap_fail(std::string(kSapNoArea));
  TAV_TRY(input.focus_app_window());
  TAV_TRY(input.click_at(centre(component.bounds), count, button));
  return std::string("physical");
}

// Picks a scripting call from the component type, click count and button. A case that succeeds
// returns at once; one that breaks out of the switch ends in the physical click with the original
// count and button.
Result<std::string, protocol::Failure> sap_click(platform::SapScripting& scripting,
                                                 const SapHandleTable& table, std::uint32_t handle,
                                                 std::uint32_t count, protocol::MouseButton button,
                                                 SapInput& input) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  SapObject& object = *live.object;
  const SapComponent& component = live.component;
  switch (sap_click_kind(component.type, component.sub_type, count, button)) {
    case SapClickKind::Press:
      if (object.invoke("Press")) return std::string("sap_press");
      // Press was refused, so focus is only a preparation for the physical click, and its result
      // does not matter.
      static_cast<void>(object.invoke("SetFocus"));
      break;
    case SapClickKind::Select:
      if (object.invoke("Select")) return std::string("sap_select");
      if (object.invoke("Press")) return std::string("sap_press");
      break;
    case SapClickKind::Toggle:
      // The new state is the inverse of the one read. If Selected cannot be read, there is nothing
      // to invert and the physical click takes over.
      if (const auto current = object.get_bool("Selected");
          current && object.put_bool("Selected", !*current)) {
        return std::string("sap_toggle");
      }
      break;
    case SapClickKind::Focus:
      if (object.invoke("SetFocus")) return std::string("sap_focus");
      break;
    case SapClickKind::DoubleClick:
      // Focus comes first so that the double click acts on this component; a failure here is
      // ignored because DoubleClick may still work.
      static_cast<void>(object.invoke("SetFocus"));
      if (object.invoke("DoubleClick")) return std::string("sap_double_click");
      return sap_physical_click(component, count, protocol::MouseButton::Left, input);
    case SapClickKind::Other:
      // Press and Select stand for a single left click only. A double or right click would lose
      // its meaning through them, so it goes straight to the mouse.
      if (count < 2 && button == protocol::MouseButton::Left) {
        if (object.invoke("Press")) return std::string("sap_press");
        if (object.invoke("Select")) return std::string("sap_select");
      }
      break;
  }
  return sap_physical_click(component, count, button, input);
}

// Sets the Text property if scripting allows it, otherwise types. The returned "sap_text" or
// "keyboard" tells which way was used.
Result<std::string, protocol::Failure> sap_set_text(platform::SapScripting& scripting,
                                                    const SapHandleTable& table, std::uint32_t handle,
                                                    std::string_view value, SapInput& input) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  SapObject& object = *live.object;
  const SapComponent& component = live.component;
  // Checked before any focus or input, so a read-only field is left untouched. The failure kind is
  // Error here, unlike the Fail that sap_fail builds.
  if (!component.changeable)
    return protocol::Failure{protocol::FailureKind::Error, std::string(kSapNotEditable)};
  static_cast<void>(object.invoke("SetFocus"));
  if (object.put_text("Text", value)) return std::string("sap_text");
  // The field refused the value through scripting: type it as a person would.
  TAV_TRY(input.focus_app_window());
  // The keys below go to whatever has focus, so a click on the field stands in when SetFocus is
  // refused.
  if (!object.invoke("SetFocus") && component.has_area()) {
    TAV_TRY(input.click_at(centre(component.bounds), 1, protocol::MouseButton::Left));
  }
  // Selecting the whole content first makes the typed text replace the old value instead of adding
  // to it.
  TAV_TRY(input.press_keys("Control+a"));
  // Typing an empty string would leave the selected text in place, so clearing the field takes an
  // explicit Delete.
  if (value.empty()) {
    TAV_TRY(input.press_keys("Delete"));
  } else {
    TAV_TRY(input.type_text(value));
  }
  return std::string("keyboard");
}

// Sets or just reports a checkbox or radio button. With click false nothing is changed and the
// current state is returned; the same happens when the wanted state is already there.
Result<protocol::Acted, protocol::Failure> sap_check(platform::SapScripting& scripting,
                                                     const SapHandleTable& table, std::uint32_t handle,
                                                     bool checked, bool click) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  SapObject& object = *live.object;
  const SapComponent& component = live.component;
  const SapToggleKind kind = sap_toggle_kind(component.type);
  if (kind == SapToggleKind::Neither) {
    return protocol::Acted{
        "none",
        protocol::refusal::Kind{sap_role_of(component.type, component.sub_type), component.type},
        {},
        {}};
  }
  // An unreadable state counts as unchecked, so a request to check still goes ahead.
  const bool current = object.get_bool("Selected").value_or(false);
  if (kind == SapToggleKind::RadioButton) {
    // A selected radio button is cleared by choosing another one, so asking to uncheck it is
    // refused, with "true" as the reported state. Past this line, a difference can only mean that
    // an unselected button is to be selected.
    if (current && !checked) return protocol::Acted{"none", protocol::refusal::Radio{}, "true", {}};
    if (click && checked != current) {
      if (!object.invoke("Select")) return sap_fail("could not select SAP radio button");
      // The state is read again after the action, so the result shows what SAP made of it. If that
      // read fails, the requested state is assumed.
      return protocol::Acted{
          "sap_select", std::nullopt, checked_text(object.get_bool("Selected").value_or(true)), {}};
    }
    return protocol::Acted{"none", std::nullopt, checked_text(current), {}};
  }
  if (click && checked != current) {
    if (!object.put_bool("Selected", checked)) return sap_fail("could not set SAP checkbox Selected state");
    return protocol::Acted{
        "sap_selected", std::nullopt, checked_text(object.get_bool("Selected").value_or(checked)), {}};
  }
  return protocol::Acted{"none", std::nullopt, checked_text(current), {}};
}

// Selects one entry of a combo box by writing its key. Other component types are refused with
// their role and type.
Result<protocol::Acted, protocol::Failure> sap_select_option(platform::SapScripting& scripting,
                                                             const SapHandleTable& table,
                                                             std::uint32_t handle,
                                                             const std::vector<std::string>& options) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  SapObject& object = *live.object;
  const SapComponent& component = live.component;
  if (!sap_same_ascii(component.type, "GuiComboBox")) {
    return protocol::Acted{
        "none",
        protocol::refusal::Kind{sap_role_of(component.type, component.sub_type), component.type},
        {},
        {}};
  }
  // An empty list of options is refused in the same way as several.
  if (options.size() != 1) return protocol::Acted{"none", protocol::refusal::Single{true}, {}, {}};
  const auto entries = read_combo_entries(object);
  const auto match = match_combobox_entry(entries, options.front());
  if (!match)
    return protocol::Acted{
        "none", protocol::refusal::Missing{options.front(), combobox_option_names(entries)}, {}, {}};
  // SAP selects by key, while the result reports the label: for an entry with key "DE" and value
  // "Germany", "DE" is written and "Germany" returned. An entry without a label is reported by its
  // key.
  if (!object.put_text("Key", match->key)) return sap_fail("could not set SAP combobox Key to " + match->key);
  return protocol::Acted{
      "sap_key", std::nullopt, std::nullopt, {match->value.empty() ? match->key : match->value}};
}

// Judges the component as freshly resolved against the enabled and editable needs, and changes
// nothing in SAP.
Result<protocol::Readiness, protocol::Failure> sap_readiness(platform::SapScripting& scripting,
                                                             const SapHandleTable& table,
                                                             std::uint32_t handle,
                                                             const protocol::Need& need) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  return sap_readiness_of(live.component, need.enabled, need.editable);
}

// Returns the bounds as resolved in this call, without the area check that sap_physical_click
// makes.
Result<Rect, protocol::Failure> sap_element_rect(platform::SapScripting& scripting,
                                                 const SapHandleTable& table, std::uint32_t handle) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  return live.component.bounds;
}

}  // namespace tav::desktop::sap
