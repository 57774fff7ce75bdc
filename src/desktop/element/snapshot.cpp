/*
 * Turns cached UI Automation subtrees into protocol nodes, one window after another. snapshot_node
 * works from the leaves up, so a parent decides whether to stay, vanish or drop a repeated text
 * once its children are known. The budget is passed by reference and shared by all windows, so
 * early windows can use it up for later ones.
 */
#include "desktop/element/snapshot.h"

#include <utility>

#include "desktop/element/roles.h"
#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

bool is_layout(std::string_view role) {
  return role == "pane" || role == "group" || role == "custom" || role == "unknown";
}

}  // namespace

std::vector<protocol::Node> snapshot_node(const UiElement& element, std::uint32_t& budget,
                                          std::uint32_t depth) {
  // Depth counts lifted containers too, as each level of the source tree adds one.
  if (depth > kSnapshotMaxDepth || budget == 0) return {};
  ElementFacts facts = read_facts(element);
  if (facts.name.empty() && takes_descendant_text(facts.role)) {
    if (auto name = descendant_text(element)) facts.name = std::move(*name);
  }
  std::vector<protocol::Node> children;
  if (auto cached = element.cached_children()) {
    for (const ElementRef& child : cached.value()) {
      if (!child) continue;
      std::vector<protocol::Node> nodes = snapshot_node(*child, budget, depth + 1);
      for (protocol::Node& node : nodes) children.push_back(std::move(node));
    }
  }
  // A nameless pane holding two buttons answers the two buttons, which its parent then takes as
  // its own children. Depth 0 is exempt so that the window keeps a single node.
  if (is_layout(facts.role) && facts.name.empty() && facts.automation_id.empty() && depth > 0)
    return children;
  if (facts.role == "text" && facts.name.empty()) return {};
  // The children may have used up the budget by now; the test keeps the unsigned count from
  // wrapping round.
  if (budget > 0) --budget;
  if (children.size() == 1 && children[0].role == "text" && children[0].name == facts.name &&
      children[0].children.empty()) {
    children.clear();
  }
  protocol::Node node;
  node.role = std::move(facts.role);
  if (!facts.name.empty()) node.name = std::move(facts.name);
  node.value = std::move(facts.value);
  if (!facts.automation_id.empty()) node.automation_id = std::move(facts.automation_id);
  node.checked = std::move(facts.toggle);
  if (!facts.enabled) node.disabled = true;
  node.expanded = facts.expanded;
  // Focused and selected are set only when true, so false and unknown both stay unset.
  if (facts.focused) node.focused = true;
  if (facts.selected == std::optional<bool>(true)) node.selected = true;
  node.children = std::move(children);
  std::vector<protocol::Node> answer;
  answer.push_back(std::move(node));
  return answer;
}

protocol::Node snapshot_windows(UiaClient& client, const std::vector<WindowInfo>& windows,
                                std::string_view root_name) {
  std::uint32_t budget = kSnapshotBudget;
  protocol::Node root;
  root.role = "application";
  if (!root_name.empty()) root.name = std::string(root_name);
  for (const WindowInfo& window : windows) {
    auto element = element_from_window(client, window);
    if (!element) continue;
    auto refreshed = element.value()->build_updated_cache(CacheKind::Subtree);
    if (!refreshed || !refreshed.value()) continue;
    std::vector<protocol::Node> nodes = snapshot_node(*refreshed.value(), budget, 0);
    // With the budget spent, a window still gets an empty node with its role and title.
    protocol::Node node = nodes.empty() ? protocol::Node{} : std::move(nodes.front());
    node.role = "window";
    if (!window.title.empty()) node.name = window.title;
    root.children.push_back(std::move(node));
  }
  return root;
}

}  // namespace tav::desktop::uia
