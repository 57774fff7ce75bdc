#include "desktop/sap/sap_views.h"

#include <algorithm>
#include <array>

#include "base/text/unicode.h"

namespace tav::desktop::sap {
namespace {

// The roles whose `Changeable` tells whether they can be used; "menu" counts for the `Element`
// and readiness, not for the snapshot's disabled fact.
bool is_sap_interactive_role(std::string_view role, bool with_menu) {
  static constexpr std::array<std::string_view, 6> kSapInteractiveRoles{
      "edit", "button", "tabitem", "checkbox", "combobox", "radiobutton"};
  if (with_menu && role == "menu") return true;
  return std::find(kSapInteractiveRoles.begin(), kSapInteractiveRoles.end(), role) !=
         kSapInteractiveRoles.end();
}

struct SapLabel {
  std::string name;
  std::optional<std::string> value;
};

SapLabel sap_label_of(const SapComponent& component, std::string_view role) {
  const std::string name(text::trim_white_space(component.name));
  const std::string shown(text::trim_white_space(component.text));
  if (is_sap_password_field(component)) return {name, std::nullopt};
  if (role == "edit") {
    return {name.empty() ? shown : name, shown.empty() ? std::nullopt : std::optional<std::string>(shown)};
  }
  return {shown.empty() ? name : shown, std::nullopt};
}

void join_sap_texts(const SapComponent& component, std::string& out, std::string& last) {
  if (is_sap_password_field(component)) return;
  const std::string_view shown = text::trim_white_space(component.text);
  if (!shown.empty() && shown != last) {
    if (!out.empty()) out += '\n';
    out += shown;
    last = shown;
  }
  for (const auto& child : component.children) join_sap_texts(child, out, last);
}

}  // namespace

protocol::Element sap_element_record(std::uint32_t handle, const SapComponent& component,
                                     std::string_view window_title) {
  const std::string role = sap_role_of(component.type, component.sub_type);
  SapLabel label = sap_label_of(component, role);
  protocol::Element element;
  element.id = handle;
  element.name = std::move(label.name);
  element.value = std::move(label.value);
  element.automation_id = component.id;
  element.class_name = component.type;
  element.visible = component.has_area();
  element.enabled = is_sap_interactive_role(role, true) ? component.changeable : true;
  element.bounds = component.bounds;
  element.window = std::string(window_title);
  element.role = role;
  return element;
}

uia::ElementDescription sap_inspected_element(const SapComponent& component, std::string_view window_title,
                                              std::optional<uia::Container> within) {
  const std::string role = sap_role_of(component.type, component.sub_type);
  uia::ElementDescription description;
  description.name = sap_label_of(component, role).name;
  description.automation_id = component.id;
  description.class_name =
      component.sub_type.empty() ? component.type : component.type + " (" + component.sub_type + ")";
  description.window = std::string(window_title);
  description.patterns = sap_patterns(component);
  description.within = std::move(within);
  if (role == "edit" && !is_sap_password_field(component))
    description.value = uia::clip_label(component.text, false);
  description.source = std::string(kSapScriptingSource);
  description.enabled = component.changeable;
  description.bounds = component.bounds;
  description.role = role;
  return description;
}

protocol::Node sap_snapshot_node(const SapComponent& component) {
  protocol::Node node;
  node.role = sap_role_of(component.type, component.sub_type);
  SapLabel label = sap_label_of(component, node.role);
  if (!label.name.empty()) node.name = std::move(label.name);
  node.value = std::move(label.value);
  const std::string_view id = text::trim_white_space(component.id);
  if (!id.empty()) node.automation_id = std::string(id);
  if (is_sap_interactive_role(node.role, false) && !component.changeable) node.disabled = true;
  node.children = sap_snapshot_nodes(component.children);
  return node;
}

std::vector<protocol::Node> sap_snapshot_nodes(const std::vector<SapComponent>& components) {
  std::vector<protocol::Node> nodes;
  nodes.reserve(components.size());
  for (const auto& component : components) nodes.push_back(sap_snapshot_node(component));
  return nodes;
}

std::vector<std::string> sap_patterns(const SapComponent& component) {
  std::vector<std::string> patterns{"SapScripting"};
  const std::string_view type = component.type;
  const auto add = [&patterns](std::initializer_list<const char*> names) {
    for (const char* name : names) patterns.emplace_back(name);
  };
  if (type == "GuiTab" || type == "GuiMenu") {
    add({"Select"});
  } else if (type == "GuiShell") {
    if (sap_same_ascii(component.sub_type, "tree")) add({"Tree"});
    if (sap_same_ascii(component.sub_type, "textedit")) add({"Text"});
    if (sap_same_ascii(component.sub_type, "gridview")) add({"Grid"});
  } else if (type == "GuiButton") {
    add({"Press"});
  } else if (type == "GuiCheckBox") {
    add({"Selected", "SetFocus"});
  } else if (type == "GuiComboBox") {
    add({"Key", "Entries"});
  } else if (type == "GuiGridView" || type == "GuiTableControl") {
    add({"Grid"});
  } else if (type == "GuiTextField" || type == "GuiCTextField" || type == "GuiOkCodeField" ||
             type == "GuiPasswordField") {
    add({"SetFocus", "Text"});
  } else if (type == "GuiRadioButton") {
    add({"Select", "Selected"});
  }
  return patterns;
}

protocol::Readiness sap_readiness_of(const SapComponent& component, bool enabled, bool editable) {
  if (!component.has_area()) return protocol::readiness::Offscreen{};
  if (editable && !component.changeable) return protocol::readiness::ReadOnly{};
  if (enabled && !component.changeable &&
      is_sap_interactive_role(sap_role_of(component.type, component.sub_type), true)) {
    return protocol::readiness::Disabled{};
  }
  return protocol::readiness::Ready{};
}

std::string sap_join_texts(const SapComponent& component) {
  std::string out;
  std::string last;
  join_sap_texts(component, out, last);
  return out;
}

SapClickKind sap_click_kind(std::string_view type, std::string_view sub_type, std::uint32_t count,
                            protocol::MouseButton button) {
  if (button != protocol::MouseButton::Left) return SapClickKind::Other;
  if (count > 1) return SapClickKind::DoubleClick;
  if (type == "GuiButton") return SapClickKind::Press;
  if (type == "GuiTab" || type == "GuiMenu" || type == "GuiRadioButton") return SapClickKind::Select;
  if (type == "GuiCheckBox") return SapClickKind::Toggle;
  if (type == "GuiComboBox" || type == "GuiTextField" || type == "GuiCTextField" ||
      type == "GuiOkCodeField" || type == "GuiPasswordField" ||
      (type == "GuiShell" && sap_same_ascii(sub_type, "textedit"))) {
    return SapClickKind::Focus;
  }
  return SapClickKind::Other;
}

SapToggleKind sap_toggle_kind(std::string_view type) {
  if (sap_same_ascii(type, "GuiCheckBox")) return SapToggleKind::CheckBox;
  if (sap_same_ascii(type, "GuiRadioButton")) return SapToggleKind::RadioButton;
  return SapToggleKind::Neither;
}

std::optional<SapComboEntry> match_combobox_entry(const std::vector<SapComboEntry>& entries,
                                                  std::string_view option) {
  const std::string wanted = text::normalize_whitespace(option);
  if (wanted.empty()) return std::nullopt;
  const auto first_where = [&entries](auto&& matches) -> std::optional<SapComboEntry> {
    const auto found = std::find_if(entries.begin(), entries.end(), matches);
    if (found == entries.end()) return std::nullopt;
    return *found;
  };
  if (auto found = first_where(
          [&](const SapComboEntry& entry) { return text::normalize_whitespace(entry.value) == wanted; })) {
    return found;
  }
  if (auto found = first_where(
          [&](const SapComboEntry& entry) { return text::normalize_whitespace(entry.key) == wanted; })) {
    return found;
  }
  const std::string lowered = text::to_lower(wanted);
  if (auto found = first_where([&](const SapComboEntry& entry) {
        return text::to_lower(text::normalize_whitespace(entry.value)) == lowered;
      })) {
    return found;
  }
  return first_where([&](const SapComboEntry& entry) {
    return text::to_lower(text::normalize_whitespace(entry.key)) == lowered;
  });
}

std::vector<std::string> combobox_option_names(const std::vector<SapComboEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (names.size() >= kSapOptionNamesShown) break;
    names.push_back(entry.value.empty() ? entry.key : entry.value);
  }
  return names;
}

}  // namespace tav::desktop::sap
