// The accessibility tree of the open app, the answer to `snapshot`: a root `Node` with its children.
//
// Written (by the worker for its answer, and by the runner's `desktop inspect` for its outline)
// with `role` always, the optional texts and flags only when present (a present false flag as
// false), and `children` only when not empty; objects keep their members sorted by name. Read in
// the object form (others skipped; null is none for the optional members and refused for
// `children`) or the array form of one to ten values in declared order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/input.h"
#include "base/json/record.h"

namespace tav::desktop::protocol {

struct Node {
  std::string role;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> automation_id;
  // "true", "false" or "mixed".
  std::optional<std::string> checked;
  std::optional<bool> disabled;
  std::optional<bool> expanded;
  std::optional<bool> focused;
  std::optional<bool> selected;
  std::vector<Node> children;

  friend bool operator==(const Node&, const Node&) = default;
};

// The node and its subtree as a JSON value.
json::Value node_to_json(const Node& node);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Record<desktop::protocol::Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto members = std::tuple{
      required("role", &desktop::protocol::Node::role),
      optional("name", &desktop::protocol::Node::name).omit_if_none(),
      optional("value", &desktop::protocol::Node::value).omit_if_none(),
      optional("automationId", &desktop::protocol::Node::automation_id).omit_if_none(),
      optional("checked", &desktop::protocol::Node::checked).omit_if_none(),
      optional("disabled", &desktop::protocol::Node::disabled).omit_if_none(),
      optional("expanded", &desktop::protocol::Node::expanded).omit_if_none(),
      optional("focused", &desktop::protocol::Node::focused).omit_if_none(),
      optional("selected", &desktop::protocol::Node::selected).omit_if_none(),
      defaulted("children", &desktop::protocol::Node::children).omit_if_empty(),
  };
};

}  // namespace tav::json
