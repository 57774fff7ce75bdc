#include "runner/page/ax_snapshot.h"

#include <utility>

#include "base/json/members.h"
#include "runner/page/roles.h"

namespace tav::runner::page {
namespace {

// The shared state of one walk: the inputs and the node budget left.
struct AxWalk {
  const std::vector<AxTree>& trees;
  const FrameOwnerMap& owners;
  std::size_t budget = kAxSnapshotNodes;
};

std::string text_at(const json::Value& node, std::string_view pointer) {
  const auto& value = json::value_at(node, pointer);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool is_layout_role(std::string_view role) {
  return role.empty() || role == "none" || role == "generic" || role == "LineBreak" || role == "presentation";
}

bool is_true_state(std::string_view name) {
  return name == "expanded" || name == "disabled" || name == "selected" || name == "required" ||
         name == "focused" || name == "invalid";
}

// The snapshot members that the node's properties give (a later property of a name wins).
void add_properties(const json::Value& node, std::string_view role, json::Value& out) {
  const auto* properties = json::find_member(node, "properties");
  if (properties == nullptr || !properties->is_array()) return;
  for (const auto& property : *properties) {
    const auto* name_member = json::find_member(property, "name");
    if (name_member == nullptr || !name_member->is_string()) continue;
    const std::string& name = name_member->get_ref<const std::string&>();
    const json::Value* value = &json::value_at(property, "/value/value");
    if (value->is_null()) continue;
    const bool toggled = name == "checked" || name == "pressed";
    if (name == "level" && value->is_number()) {
      out["level"] = *value;
    } else if (value->is_boolean()) {
      const bool on = value->get<bool>();
      if (on && is_true_state(name)) out[name] = true;
      if (!on && name == "expanded") out["expanded"] = false;
      if (on && toggled) out[name] = "true";
    } else if (value->is_string()) {
      const std::string& text = value->get_ref<const std::string&>();
      if (toggled && text != "false") out[name] = text;
      if (name == "url" && role == "link" && !text.empty()) out["url"] = text;
    }
  }
}

std::vector<json::Value> walk(const json::Value& node, std::size_t tree, AxWalk& state, std::size_t depth) {
  if (depth > kAxSnapshotDepth || state.budget == 0) return {};
  const std::string role = text_at(node, "/role/value");
  if (role == "InlineTextBox") return {};
  const AxTree& own = state.trees[tree];
  std::vector<json::Value> children;
  const auto append = [&children](std::vector<json::Value> nodes) {
    for (auto& child : nodes) children.push_back(std::move(child));
  };
  if (const auto* ids = json::find_member(node, "childIds"); ids != nullptr && ids->is_array()) {
    for (const auto& id : *ids) {
      if (!id.is_string()) continue;
      const auto found = own.nodes.find(id.get_ref<const std::string&>());
      if (found != own.nodes.end()) append(walk(*found->second, tree, state, depth + 1));
    }
  }
  const FrameOwnerNote* owner = nullptr;
  if (const auto* backend = json::find_member(node, "backendDOMNodeId");
      backend != nullptr && backend->is_number_integer()) {
    const auto found = state.owners.find({tree, backend->get<std::int64_t>()});
    if (found != state.owners.end()) owner = &found->second;
  }
  if (owner != nullptr && owner->child && *owner->child < state.trees.size() &&
      state.trees[*owner->child].root != nullptr) {
    for (auto& inner : walk(*state.trees[*owner->child].root, *owner->child, state, depth + 1)) {
      if (json::text_or_empty(inner, "role") != "RootWebArea") {
        children.push_back(std::move(inner));
      } else if (auto* kids = json::find_member(inner, "children"); kids != nullptr && kids->is_array()) {
        for (auto& kid : *kids) children.push_back(std::move(kid));
      }
    }
  }
  const auto* ignored_member = json::find_member(node, "ignored");
  const bool ignored =
      ignored_member != nullptr && ignored_member->is_boolean() && ignored_member->get<bool>();
  const std::string name = collapse_spaces(text_at(node, "/name/value"));
  if (owner == nullptr && (ignored || (is_layout_role(role) && name.empty()))) return children;
  if (state.budget > 0) --state.budget;
  if (role == "StaticText") {
    if (name.empty()) return {};
    std::vector<json::Value> leaf;
    leaf.push_back(json::Value{{"role", "text"}, {"name", name}});
    return leaf;
  }
  json::Value out = json::Value::object();
  out["role"] = role.empty() || (owner != nullptr && ignored) ? std::string("Iframe") : role;
  if (!name.empty()) out["name"] = name;
  if (owner != nullptr) {
    if (owner->blocked) {
      out["blocked"] = *owner->blocked;
    } else {
      out["frame"] = owner->frame;
    }
  }
  if (const auto& value = json::value_at(node, "/value/value"); !value.is_null()) {
    std::string text = value.is_string() ? value.get<std::string>() : json::write_compact(value);
    if (!text.empty()) out["value"] = std::move(text);
  }
  add_properties(node, role, out);
  if (children.size() == 1 && json::text_or_empty(children.front(), "role") == "text" &&
      out.contains("name") && children.front()["name"] == out["name"]) {
    children.clear();
  }
  if (!children.empty()) out["children"] = std::move(children);
  std::vector<json::Value> result;
  result.push_back(std::move(out));
  return result;
}

}  // namespace

std::vector<AxTree> ax_tree_index(const std::vector<json::Value>& node_lists) {
  std::vector<AxTree> trees;
  trees.reserve(node_lists.size());
  for (const auto& list : node_lists) {
    AxTree tree;
    if (list.is_array()) {
      for (const auto& node : list) {
        const auto* id = json::find_member(node, "nodeId");
        if (id != nullptr && id->is_string()) tree.nodes.insert_or_assign(id->get<std::string>(), &node);
      }
      for (const auto& node : list) {
        if (json::find_member(node, "parentId") == nullptr) {
          tree.root = &node;
          break;
        }
      }
      if (tree.root == nullptr && !list.empty()) tree.root = &list.front();
    }
    trees.push_back(std::move(tree));
  }
  return trees;
}

json::Value page_ax_snapshot(const std::vector<json::Value>& node_lists, const FrameOwnerMap& owners) {
  const auto trees = ax_tree_index(node_lists);
  if (trees.empty() || trees.front().root == nullptr) return json::Value{{"role", "RootWebArea"}};
  AxWalk state{trees, owners};
  auto nodes = walk(*trees.front().root, 0, state, 0);
  if (nodes.size() == 1) return std::move(nodes.front());
  json::Value children = json::Value::array();
  for (auto& node : nodes) children.push_back(std::move(node));
  return json::Value{{"role", "RootWebArea"}, {"children", std::move(children)}};
}

}  // namespace tav::runner::page
