/*
 * Keeps the link between the numbers a client holds and SAP scripting ids, and answers find and
 * read requests through it. A find tries a full scripting id directly, else searches a snapshot of
 * the session's windows, and issues a handle for what matched. A later request goes through
 * sap_element_by_handle, which looks the id up, connects to the session again and asks it for the
 * object. No COM object outlives a request, so the table holds plain strings and a stale handle
 * shows up as a failed lookup.
 */
#include "desktop/sap/sap_handles.h"

#include <utility>

#include "base/text/unicode.h"
#include "desktop/sap/sap_tree.h"
#include "desktop/sap/sap_views.h"

namespace tav::desktop::sap {

using platform::SapObject;

namespace {

// The prefixes are compared in exact letter case. A partial path such as "usr/txtUSER" is not full
// and goes to the tree search, which compares ids without regard to ASCII case.
bool is_full_sap_id(std::string_view id) {
  return id.starts_with("/app/") || id.starts_with("wnd[") || id.starts_with("/wnd[");
}

// The direct path of `find` for a full scripting id; none sends the query to the tree search.
std::optional<protocol::Element> find_sap_by_full_id(SapObject& session, SapHandleTable& table,
                                                     const protocol::Query& query, std::string_view id) {
  const auto object = sap_find_by_id(session, id);
  if (!object) return std::nullopt;
  SapComponent component = describe_sap_component(*object);
  std::string title;
  if (const auto window = session.get_object("ActiveWindow")) title = window->get_text("Text").value_or("");
  // With no active window the title is still empty, so a non-blank window condition refuses the
  // match here.
  if (query.window && !window_title_contains(title, *query.window)) return std::nullopt;
  // An id that resolves must still meet the query's role, class, name and text. The handle is
  // issued after these tests, so a miss leaves the table as it was.
  if (!sap_node_matches(component, query)) return std::nullopt;
  return sap_element_record(table.issue(component), component, title);
}

}  // namespace

std::uint32_t SapHandleTable::issue(const SapComponent& component) {
  // The map is emptied whole, while the counter runs on. With 4096 handles held, the next issue
  // leaves a table of size 1.
  if (ids_.size() >= kSapMaxHandles) ids_.clear();
  const std::uint32_t handle = counter_.next();
  ids_.insert_or_assign(handle, component.id);
  return handle;
}

// The pointer looks into the table: it ends with clear() or with an issue that empties a full map,
// so copy the id to keep it longer.
const std::string* SapHandleTable::find(std::uint32_t handle) const {
  const auto found = ids_.find(handle);
  return found == ids_.end() ? nullptr : &found->second;
}

void SapHandleTable::clear() {
  ids_.clear();
  counter_ = protocol::HandleCounter(protocol::HandleCounter::Kind::Sap);
}

Result<SapLiveElement, protocol::Failure> sap_element_by_handle(platform::SapScripting& scripting,
                                                                const SapHandleTable& table,
                                                                std::uint32_t handle) {
  // The table is asked first, so an unknown handle is refused without connecting to SAP GUI.
  const std::string* id = table.find(handle);
  if (id == nullptr) return protocol::Failure{protocol::FailureKind::Error, std::string(kSapUnknownElement)};
  const auto session = connect_sap_session(scripting);
  if (!session) return protocol::Failure{protocol::FailureKind::Fail, std::string(kSapSessionGone)};
  auto object = sap_find_by_id(*session, *id);
  if (!object) return protocol::Failure{protocol::FailureKind::Fail, std::string(kSapElementGone)};
  SapComponent component = describe_sap_component(*object);
  return SapLiveElement{std::move(component), std::move(object)};
}

std::optional<protocol::Element> find_sap_element(platform::SapScripting& scripting, SapHandleTable& table,
                                                  const protocol::Query& query) {
  const auto session = connect_sap_session(scripting);
  if (!session) return std::nullopt;
  // The direct path does not test containment, so a query with `within` has to take the tree
  // search.
  if (!query.within && query.automation_id) {
    const std::string_view id = text::trim_white_space(*query.automation_id);
    if (is_full_sap_id(id)) {
      if (auto found = find_sap_by_full_id(*session, table, query, id)) return found;
    }
  }
  const auto windows = sap_session_windows(*session);
  if (windows.empty()) return std::nullopt;
  const auto match = search_sap_windows(windows, query);
  if (!match) return std::nullopt;
  // The match points into `windows`, which must therefore live until the record is built.
  return sap_element_record(table.issue(*match->component), *match->component, match->window_title);
}

Result<std::optional<std::string>, protocol::Failure> sap_element_text(platform::SapScripting& scripting,
                                                                       const SapHandleTable& table,
                                                                       std::uint32_t handle) {
  TAV_TRY(auto live, sap_element_by_handle(scripting, table, handle));
  // An empty text, not none: none would send the caller to read the screen. The return also comes
  // before the tooltip is asked for.
  if (is_sap_password_field(live.component)) return std::optional<std::string>(std::string());
  const std::string_view shown = text::trim_white_space(live.component.text);
  if (!shown.empty()) return std::optional<std::string>(std::string(shown));
  const auto tooltip = live.object->get_text("Tooltip");
  if (tooltip) {
    const std::string_view trimmed = text::trim_white_space(*tooltip);
    if (!trimmed.empty()) return std::optional<std::string>(std::string(trimmed));
  }
  return std::optional<std::string>();
}

std::optional<std::string> sap_window_text(platform::SapScripting& scripting) {
  const auto session = connect_sap_session(scripting);
  if (!session) return std::nullopt;
  const auto window = session->get_object("ActiveWindow");
  if (!window) return std::nullopt;
  std::size_t budget = kSapComponentBudget;
  const auto tree = describe_sap_tree(*window, budget, 0);
  if (!tree) return std::nullopt;
  std::string joined = sap_join_texts(*tree);
  // Text made of white space alone counts as none, so the caller can turn to UI Automation; any
  // other text is returned untrimmed.
  if (text::trim_white_space(joined).empty()) return std::nullopt;
  return joined;
}

}  // namespace tav::desktop::sap
