#include "desktop/sap/sap_tree.h"

#include <algorithm>
#include <array>
#include <utility>

#include "desktop/sap/sap_views.h"

namespace tav::desktop::sap {

using platform::SapArg;
using platform::SapObject;

namespace {

// The number of items of a collection: unreadable is none, negative is 0, at most `limit`.
std::optional<std::int32_t> sap_count(SapObject& collection, std::int32_t limit) {
  const auto count = collection.get_i32("Count");
  if (!count) return std::nullopt;
  return std::clamp(*count, 0, limit);
}

std::unique_ptr<SapObject> sap_element_at(SapObject& collection, std::int32_t index) {
  const std::array<SapArg, 1> args{SapArg(index)};
  return collection.call_object("ElementAt", args);
}

}  // namespace

std::unique_ptr<SapObject> connect_sap_session(platform::SapScripting& scripting) {
  const auto entry = scripting.running_sap_gui();
  if (!entry) return nullptr;
  const auto engine = entry->call_object("GetScriptingEngine", {});
  if (!engine) return nullptr;
  const auto connections = engine->get_object("Children");
  if (!connections) return nullptr;
  const auto count = connections->get_i32("Count");
  if (!count) return nullptr;
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto connection = sap_element_at(*connections, i);
    if (!connection) continue;
    const auto sessions = connection->get_object("Children");
    if (!sessions) continue;
    const auto session_count = sessions->get_i32("Count").value_or(0);
    for (std::int32_t j = 0; j < session_count; ++j) {
      if (auto session = sap_element_at(*sessions, j)) return session;
    }
  }
  return nullptr;
}

std::unique_ptr<SapObject> sap_find_by_id(SapObject& session, std::string_view id) {
  const std::array<SapArg, 1> args{SapArg(std::string(id))};
  return session.call_object("FindById", args);
}

SapComponent describe_sap_component(SapObject& object) {
  SapComponent component;
  component.id = object.get_text("Id").value_or("");
  component.type = object.get_text("Type").value_or("");
  component.sub_type = object.get_text("SubType").value_or("");
  component.name = object.get_text("Name").value_or("");
  component.text = object.get_text("Text").value_or("");
  component.changeable = object.get_bool("Changeable").value_or(true);
  component.bounds = Rect{object.get_i32("ScreenLeft").value_or(0), object.get_i32("ScreenTop").value_or(0),
                          object.get_i32("Width").value_or(0), object.get_i32("Height").value_or(0)};
  return component;
}

std::optional<SapComponent> describe_sap_tree(SapObject& object, std::size_t& budget, int depth) {
  if (budget == 0 || depth > kSapMaxTreeDepth) return std::nullopt;
  --budget;
  SapComponent component = describe_sap_component(object);
  const auto children = object.get_object("Children");
  if (!children) return component;
  const std::int32_t count = sap_count(*children, kSapMaxChildren).value_or(0);
  for (std::int32_t i = 0; i < count && budget > 0; ++i) {
    const auto child = sap_element_at(*children, i);
    if (!child) continue;
    if (auto described = describe_sap_tree(*child, budget, depth + 1)) {
      component.children.push_back(std::move(*described));
    }
  }
  return component;
}

std::vector<SapComponent> sap_session_windows(SapObject& session) {
  std::vector<SapComponent> windows;
  std::size_t budget = kSapComponentBudget;
  std::string active_id;
  if (const auto active = session.get_object("ActiveWindow")) {
    if (auto tree = describe_sap_tree(*active, budget, 0)) {
      active_id = tree->id;
      windows.push_back(std::move(*tree));
    }
  }
  const auto others = session.get_object("Children");
  if (!others) return windows;
  const std::int32_t count = sap_count(*others, kSapMaxWindows).value_or(0);
  for (std::int32_t i = 0; i < count; ++i) {
    const auto window = sap_element_at(*others, i);
    if (!window) continue;
    const std::string id = window->get_text("Id").value_or("");
    if (!active_id.empty() && sap_same_ascii(active_id, id)) continue;
    if (auto tree = describe_sap_tree(*window, budget, 0)) windows.push_back(std::move(*tree));
  }
  return windows;
}

std::optional<protocol::Node> sap_snapshot_root(platform::SapScripting& scripting,
                                                std::string_view app_name) {
  const auto session = connect_sap_session(scripting);
  if (!session) return std::nullopt;
  const auto window = session->get_object("ActiveWindow");
  if (!window) return std::nullopt;
  std::size_t budget = kSapComponentBudget;
  auto tree = describe_sap_tree(*window, budget, 0);
  if (!tree || tree->children.empty()) return std::nullopt;
  protocol::Node root;
  root.role = "application";
  root.name = std::string(app_name);
  root.children = sap_snapshot_nodes(tree->children);
  return root;
}

}  // namespace tav::desktop::sap
