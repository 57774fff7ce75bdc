/*
 * Normalises role names and gives the nested `within` query its JSON form. Reading and writing
 * recurse through the `Query` record, one call per level, until a level has no inner query.
 */
#include "desktop/protocol/query.h"

#include <array>
#include <utility>

#include "base/text/unicode.h"

namespace tav::desktop::protocol {

std::string_view pointer_need_name(PointerNeed pointer) { return json::enum_name(pointer); }

std::string canonical_role(std::string_view role) {
  struct Alias {
    std::string_view written;
    std::string_view role;
  };
  static constexpr std::array kRoleAliases{
      Alias{"img", "image"},      Alias{"spinbutton", "spinner"}, Alias{"radio", "radiobutton"},
      Alias{"tab", "tabitem"},    Alias{"tablist", "tab"},        Alias{"grid", "datagrid"},
      Alias{"dialog", "window"},  Alias{"option", "listitem"},    Alias{"row", "dataitem"},
      Alias{"link", "hyperlink"}, Alias{"textbox", "edit"},
  };
  std::string lowered(text::trim_white_space(role));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The first match returns and is not mapped again: "tablist" gives "tab", although "tab" as
  // input gives "tabitem". Apply this once per role, not to its own result.
  for (const auto& alias : kRoleAliases) {
    if (lowered == alias.written) return std::string(alias.role);
  }
  return lowered;
}

}  // namespace tav::desktop::protocol

namespace tav::json {

bool Form<desktop::protocol::Nested<desktop::protocol::Query>>::read(
    Input& in, desktop::protocol::Nested<desktop::protocol::Query>& out) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == Kind::Null) {
    out.reset();
    return in.take_null();
  }
  // Read into a local first, so a failed read leaves `out` as it was.
  desktop::protocol::Query query;
  if (!json::read(in, query)) return false;
  out = std::move(query);
  return true;
}

void Form<desktop::protocol::Nested<desktop::protocol::Query>>::write(
    Output& out, const desktop::protocol::Nested<desktop::protocol::Query>& query) {
  if (!query) return out.write_null();
  json::write(out, *query);
}

}  // namespace tav::json
