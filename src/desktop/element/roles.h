// The desktop's role vocabulary: the role word of each UI Automation control type, the aliases a
// query may use in their place, the pattern names an element description lists, and which roles
// take their name from a descendant when they have none of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tav::desktop::uia {

struct RoleEntry {
  std::string_view role;
  std::int32_t control_type;
};

// The 41 roles in alphabetical order, with their control type ids (50000 to 50040).
std::span<const RoleEntry> role_table();

// The role word of a control type id; "unknown" outside 50000 to 50040.
std::string_view control_type_role(std::int32_t control_type);

// The role word of an optional control type id: "unknown" when it could not be read.
std::string_view control_type_role(std::optional<std::int32_t> control_type);

// The control type id of a role word of the table (exact comparison); none for another word.
std::optional<std::int32_t> role_control_type(std::string_view role);

// "button", "tabitem", "menuitem", "listitem", "treeitem", "checkbox", "dataitem", "hyperlink",
// "splitbutton", "radiobutton": elements of these roles without a name of their own are named by
// their first named descendant.
bool takes_descendant_text(std::string_view role);

struct PatternName {
  std::string_view name;
  int pattern;
};

// The patterns an element description lists, in listing order.
std::span<const PatternName> pattern_names();

// The text with its ASCII letters lower-cased (other bytes as they are).
std::string ascii_lower(std::string_view text);

// The role names joined with ", " in table order (for the unknown-role message).
std::string role_list();

}  // namespace tav::desktop::uia
