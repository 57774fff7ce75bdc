#include "runner/page/ax_snapshot.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/json/members.h"
#include "runner/page/roles.h"

namespace tav::runner::page {
namespace {

// --- reading the browser's nodes ---

// Reads the members of the object at `in` one by one: `member(name)` consumes each member's value
// (the name is valid until the next call on `in`). Any other value is skipped.
template <typename Member>
bool read_members(json::Input& in, Member member) {
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::Object) return in.skip();
  if (!in.begin_object()) return false;
  while (true) {
    std::string_view name;
    bool has_member = false;
    if (!in.next_member(name, has_member)) return false;
    if (!has_member) return true;
    if (!member(name)) return false;
  }
}

// Reads the elements of the array at `in` one by one with `element()`. Any other value is skipped.
template <typename Element>
bool read_elements(json::Input& in, Element element) {
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::Array) return in.skip();
  if (!in.begin_array()) return false;
  while (true) {
    bool has_element = false;
    if (!in.next_element(has_element)) return false;
    if (!has_element) return true;
    if (!element()) return false;
  }
}

// The string at `in` into `text`, or the empty text for a value of another kind.
bool read_string(json::Input& in, std::string& text) {
  text.clear();
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::String) return in.skip();
  std::string_view view;
  if (!in.take_string(view)) return false;
  text.assign(view);
  return true;
}

// The string "value" of the object at `in` (a node's role or name), or the empty text.
bool read_value_text(json::Input& in, std::string& text) {
  text.clear();
  return read_members(in, [&](std::string_view name) {
    if (name != "value") return in.skip();
    return read_string(in, text);
  });
}

// The "value" of the object at `in` (a node's value, a property's value), or null.
bool read_inner_value(json::Input& in, json::Value& value) {
  value = nullptr;
  return read_members(in, [&](std::string_view name) {
    if (name != "value") return in.skip();
    value = nullptr;
    return in.take_any(value);
  });
}

// The integer at `in` into `number`, or none for a value of another kind.
bool read_ax_integer(json::Input& in, std::optional<std::int64_t>& number) {
  number.reset();
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::Number) return in.skip();
  json::Number read;
  if (!in.take_number(read)) return false;
  if (read.type == json::Number::Type::UnsignedInteger) {
    number = static_cast<std::int64_t>(read.unsigned_value);
  } else if (read.type == json::Number::Type::NegativeInteger) {
    number = read.negative_value;
  }
  return true;
}

// The backend DOM node ids of the "relatedNodes" list at `in`, added to `ids` up to its bound.
bool read_ax_related_nodes(json::Input& in, std::vector<std::int64_t>& ids) {
  return read_elements(in, [&] {
    return read_members(in, [&](std::string_view member) {
      if (member != "backendDOMNodeId") return in.skip();
      std::optional<std::int64_t> id;
      if (!read_ax_integer(in, id)) return false;
      if (id && ids.size() < kAxNameSourceNodes) ids.push_back(*id);
      return true;
    });
  });
}

// The related nodes of the value at `in` (an AXValue), added to `ids`.
bool read_ax_value_related_nodes(json::Input& in, std::vector<std::int64_t>& ids) {
  return read_members(in, [&](std::string_view member) {
    if (member != "relatedNodes") return in.skip();
    return read_ax_related_nodes(in, ids);
  });
}

// One source of a name at `in`: its related nodes are added to `ids` unless a source before it
// gave the name.
bool read_ax_name_source(json::Input& in, std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> related;
  bool superseded = false;
  const bool read = read_members(in, [&](std::string_view member) {
    if (member == "superseded") {
      json::Kind kind;
      if (!in.peek(kind)) return false;
      superseded = false;
      if (kind != json::Kind::Boolean) return in.skip();
      return in.take_bool(superseded);
    }
    if (member == "value" || member == "attributeValue" || member == "nativeSourceValue") {
      return read_ax_value_related_nodes(in, related);
    }
    return in.skip();
  });
  if (superseded) return read;
  for (const auto id : related) {
    if (ids.size() < kAxNameSourceNodes) ids.push_back(id);
  }
  return read;
}

// A node's "name" at `in`: its string "value" (or the empty text), and the nodes its sources
// compute it from, added to `ids`.
bool read_ax_name(json::Input& in, std::string& text, std::vector<std::int64_t>& ids) {
  text.clear();
  return read_members(in, [&](std::string_view member) {
    if (member == "value") return read_string(in, text);
    if (member == "sources") return read_elements(in, [&] { return read_ax_name_source(in, ids); });
    return in.skip();
  });
}

// The properties that the snapshot shows (`add_properties`); the others are not kept.
bool is_shown_property(std::string_view name) {
  return name == "level" || name == "checked" || name == "pressed" || name == "url" || name == "expanded" ||
         name == "disabled" || name == "selected" || name == "required" || name == "focused" ||
         name == "invalid";
}

// One property at `in`: kept in `properties` when the snapshot shows it; the nodes of "labelledby"
// are added to `name_from`.
bool read_property(json::Input& in, std::vector<AxProperty>& properties,
                   std::vector<std::int64_t>& name_from) {
  std::optional<std::string> name;
  json::Value value;
  std::vector<std::int64_t> related;
  const bool read = read_members(in, [&](std::string_view member) {
    if (member == "name") {
      json::Kind kind;
      if (!in.peek(kind)) return false;
      if (kind != json::Kind::String) {
        name.reset();
        return in.skip();
      }
      std::string_view text;
      if (!in.take_string(text)) return false;
      name.emplace(text);
      return true;
    }
    if (member == "value") {
      value = nullptr;
      related.clear();
      return read_members(in, [&](std::string_view inner) {
        if (inner == "value") {
          value = nullptr;
          return in.take_any(value);
        }
        if (inner == "relatedNodes") return read_ax_related_nodes(in, related);
        return in.skip();
      });
    }
    return in.skip();
  });
  if (read && name && *name == "labelledby") {
    for (const auto id : related) {
      if (name_from.size() < kAxNameSourceNodes) name_from.push_back(id);
    }
  }
  if (read && name && is_shown_property(*name) && !value.is_null()) {
    properties.push_back(AxProperty{std::move(*name), std::move(value)});
  }
  return read;
}

bool read_node(json::Input& in, AxNode& node) {
  std::string raw_name;
  const bool read = read_members(in, [&](std::string_view member) {
    json::Kind kind;
    if (member == "nodeId") {
      if (!in.peek(kind)) return false;
      node.id.reset();
      if (kind != json::Kind::String) return in.skip();
      std::string_view text;
      if (!in.take_string(text)) return false;
      node.id.emplace(text);
      return true;
    }
    if (member == "parentId") {
      node.has_parent = true;
      return in.skip();
    }
    if (member == "ignored") {
      if (!in.peek(kind)) return false;
      node.ignored = false;
      if (kind != json::Kind::Boolean) return in.skip();
      return in.take_bool(node.ignored);
    }
    if (member == "role") return read_value_text(in, node.role);
    if (member == "name") return read_ax_name(in, raw_name, node.name_from);
    if (member == "value") {
      json::Value value;
      if (!read_inner_value(in, value)) return false;
      node.value = value.is_null()     ? std::string()
                   : value.is_string() ? std::move(value.get_ref<std::string&>())
                                       : json::write_compact(value);
      return true;
    }
    if (member == "properties") {
      node.properties.clear();
      return read_elements(in, [&] { return read_property(in, node.properties, node.name_from); });
    }
    if (member == "childIds") {
      node.child_ids.clear();
      return read_elements(in, [&] {
        if (!in.peek(kind)) return false;
        if (kind != json::Kind::String) return in.skip();
        std::string_view text;
        if (!in.take_string(text)) return false;
        node.child_ids.emplace_back(text);
        return true;
      });
    }
    if (member == "backendDOMNodeId") return read_ax_integer(in, node.backend_node);
    return in.skip();
  });
  if (node.role == "InlineTextBox") {
    // Never shown: only its place in the lists counts.
    node.value.clear();
    node.backend_node.reset();
    node.properties.clear();
    node.child_ids.clear();
    node.name_from.clear();
  } else {
    node.name = collapse_spaces(raw_name);
  }
  return read;
}

bool read_node_array(json::Input& in, AxNodeList& nodes) {
  nodes.clear();
  return read_elements(in, [&] {
    json::Kind kind;
    if (!in.peek(kind)) return false;
    nodes.emplace_back();
    // A node that is not an object has nothing but its place: it is a root, with no id.
    if (kind != json::Kind::Object) return in.skip();
    return read_node(in, nodes.back());
  });
}

bool read_node_array_erased(json::Input& in, void* out) {
  return read_node_array(in, *static_cast<AxNodeList*>(out));
}

// --- the snapshot ---

// One node list made searchable: its nodes by id (a later node of the same id wins) and its root,
// the first node without a parent (else the first node; none for an empty list).
struct AxIndex {
  std::unordered_map<std::string_view, const AxNode*> nodes;
  const AxNode* root = nullptr;
};

AxIndex index_of(const AxNodeList& list) {
  AxIndex index;
  index.nodes.reserve(list.size());
  for (const auto& node : list) {
    if (node.id) index.nodes.insert_or_assign(std::string_view(*node.id), &node);
  }
  for (const auto& node : list) {
    if (!node.has_parent) {
      index.root = &node;
      break;
    }
  }
  if (index.root == nullptr && !list.empty()) index.root = &list.front();
  return index;
}

// The nodes that masked names are computed from, by (node list index, backend DOM node id): the
// masked name of the first such name.
struct AxLabels {
  std::deque<std::string> masked_names;
  std::map<std::pair<std::size_t, std::int64_t>, const std::string*> nodes;
};

// A label shared by names that mask apart takes the mask of the first of them in the order of their
// elements' backend ids, not of the lists: a document read from its root down lists its nodes in
// another order than its whole tree, and its labelled elements beside them (`AxMasking::names`).
AxLabels masked_ax_labels(const std::vector<AxNodeList>& lists, const std::vector<AxNodeList>& names,
                          const api::SecretMask& secrets) {
  AxLabels labels;
  if (secrets.empty()) return labels;
  struct Named {
    std::size_t tree;
    std::int64_t element;  // the named node's backend id; past every id for a node without one
    std::size_t place;     // the order of the lists, among the nodes of one element
    const AxNode* node;
  };
  std::vector<Named> named;
  const auto add = [&named](std::size_t tree, const AxNodeList& list) {
    for (const auto& node : list) {
      if (node.name_from.empty() || node.name.empty()) continue;
      named.push_back(Named{tree, node.backend_node.value_or(std::numeric_limits<std::int64_t>::max()),
                            named.size(), &node});
    }
  };
  for (std::size_t tree = 0; tree < lists.size(); ++tree) add(tree, lists[tree]);
  for (std::size_t tree = 0; tree < names.size() && tree < lists.size(); ++tree) add(tree, names[tree]);
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return std::tie(a.tree, a.element, a.place) < std::tie(b.tree, b.element, b.place);
  });
  for (const Named& each : named) {
    const AxNode& node = *each.node;
    auto masked = secrets.mask(node.name, api::end_at_limit(node.name, api::kAccessibilityTextChars));
    if (masked == node.name) continue;
    const std::string* kept = &labels.masked_names.emplace_back(std::move(masked));
    for (const auto id : node.name_from) labels.nodes.try_emplace({each.tree, id}, kept);
  }
  return labels;
}

// The mask's placeholders ("<secret:" name ">") in a masked text.
constexpr std::string_view kAxPlaceholderStart = "<secret:";

// Whether `masked` shows `text` as it is, outside its placeholders.
bool shows_outside_ax_placeholders(std::string_view masked, std::string_view text) {
  std::string outside;
  for (std::size_t at = 0; at < masked.size();) {
    const auto start = masked.find(kAxPlaceholderStart, at);
    const auto end = start == std::string_view::npos ? start : masked.find('>', start);
    if (end == std::string_view::npos) {
      outside.append(masked.substr(at));
      break;
    }
    outside.append(masked.substr(at, start - at));
    outside.push_back('\0');
    at = end + 1;
  }
  return outside.find(text) != std::string::npos;
}

// What the snapshot shows of a text of a label of the masked name `masked`: the text where the
// name shows it anyway; else the mask's work on it as a piece cut from a secret at both ends, when
// that finds one; else the name's first placeholder, since a piece too short for the mask to tell
// may still be a piece of the secret.
std::string ax_label_text(const std::string& text, const std::string& masked,
                          const api::SecretMask& secrets) {
  if (shows_outside_ax_placeholders(masked, text)) return text;
  auto piece = secrets.mask_fully(text);
  if (piece != text) return piece;
  const auto start = masked.find(kAxPlaceholderStart);
  const auto end = start == std::string::npos ? start : masked.find('>', start);
  if (end == std::string::npos) return masked;
  return masked.substr(start, end + 1 - start);
}

// --- what was typed into a field ---

// The roles whose value is what was typed, which the field's maxlength may have cut.
bool is_typed_role(std::string_view role) {
  return role == "textbox" || role == "searchbox" || role == "combobox";
}

// How a text that a field may have cut ended: cut where the browser cut it as well.
api::TextEnd typed_text_end(std::string_view text) {
  return api::end_at_limit(text, api::kAccessibilityTextChars) == api::TextEnd::Cut ? api::TextEnd::Cut
                                                                                    : api::TextEnd::MayBeCut;
}

// Whether `secrets` masks the end of `text` otherwise as a text that a field may have cut.
bool typed_end_matters(std::string_view text, const api::SecretMask& secrets) {
  return secrets.mask(text, typed_text_end(text)) !=
         secrets.mask(text, api::end_at_limit(text, api::kAccessibilityTextChars));
}

// The length of a UTF-8 text in UTF-16 code units.
std::size_t ax_utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0U) != 0x80U) ++units;
    if (byte >= 0xF0U) ++units;  // beyond U+FFFF: a surrogate pair
  }
  return units;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// An attribute's value read as HTML reads a non-negative integer (white space before it, a "+",
// digits up to the first other character); none where it reads no such number, or one too large
// for the page's `maxLength`.
std::optional<std::int64_t> html_non_negative_integer(std::string_view text) {
  constexpr std::int64_t kLargest = 2'147'483'647;
  std::size_t at = 0;
  while (at < text.size() && is_html_space(text[at])) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  if (at == text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
  std::int64_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 + (text[at] - '0');
    if (number > kLargest) return std::nullopt;
  }
  return number;
}

bool is_ascii_case_insensitively(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at] >= 'A' && text[at] <= 'Z' ? static_cast<char>(text[at] - 'A' + 'a') : text[at];
    if (c != lower[at]) return false;
  }
  return true;
}

// The texts at the end of a field's children show what was typed, in pieces (the browser splits a
// field's text every 8,192 characters): where their end masks otherwise as a text that the field
// may have cut, they become one text, masked so.
void mask_typed_texts(std::vector<json::Value>& children, const api::SecretMask& secrets) {
  const auto is_leaf = [](const json::Value& node) {
    const auto* name = json::find_member(node, "name");
    return json::text_or_empty(node, "role") == "text" && name != nullptr && name->is_string();
  };
  std::size_t first = children.size();
  while (first > 0 && is_leaf(children[first - 1])) --first;
  if (first == children.size()) return;
  std::string joined;
  for (std::size_t at = first; at < children.size(); ++at)
    joined += children[at]["name"].get_ref<const std::string&>();
  const std::string& last = children.back()["name"].get_ref<const std::string&>();
  auto masked = secrets.mask(joined, typed_text_end(last));
  if (masked == secrets.mask(joined, api::end_at_limit(last, api::kAccessibilityTextChars))) return;
  children.resize(first);
  children.push_back(json::Value{{"role", "text"}, {"name", std::move(masked)}});
}

// The shared state of one walk: the inputs and the node budget left.
struct AxWalk {
  const std::vector<AxIndex>& trees;
  const FrameOwnerMap& owners;
  const AxLabels& labels;
  const api::SecretMask& secrets;
  const AxFieldKeys& whole_values;
  const AxFieldKeys& typed_secrets;
  std::size_t budget = kAxSnapshotNodes;
};

bool is_layout_role(std::string_view role) {
  return role.empty() || role == "none" || role == "generic" || role == "LineBreak" || role == "presentation";
}

// Whether a node that owns no frame dissolves into its parent, with `name` as the snapshot shows it:
// a dissolved node costs nothing of the budget.
bool dissolves(const AxNode& node, std::string_view name) {
  return node.ignored || (is_layout_role(node.role) && name.empty());
}

bool is_true_state(std::string_view name) {
  return name == "expanded" || name == "disabled" || name == "selected" || name == "required" ||
         name == "focused" || name == "invalid";
}

// The snapshot members that the node's properties give (a later property of a name wins).
void add_properties(const AxNode& node, std::string_view role, json::Value& out) {
  for (const auto& [name, value] : node.properties) {
    const bool toggled = name == "checked" || name == "pressed";
    if (name == "level" && value.is_number()) {
      out["level"] = value;
    } else if (value.is_boolean()) {
      const bool on = value.get<bool>();
      if (on && is_true_state(name)) out[name] = true;
      if (!on && name == "expanded") out["expanded"] = false;
      if (on && toggled) out[name] = "true";
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (toggled && text != "false") out[name] = text;
      if (name == "url" && role == "link" && !text.empty()) out["url"] = text;
    }
  }
}

// `label`: the masked name that this node lies in a label of, if any.
std::vector<json::Value> walk(const AxNode& node, std::size_t tree, AxWalk& state, std::size_t depth,
                              const std::string* label) {
  if (depth > kAxSnapshotDepth || state.budget == 0) return {};
  const std::string& role = node.role;
  if (role == "InlineTextBox") return {};
  if (label == nullptr && node.backend_node && !state.labels.nodes.empty()) {
    const auto found = state.labels.nodes.find({tree, *node.backend_node});
    if (found != state.labels.nodes.end()) label = found->second;
  }
  const AxIndex& own = state.trees[tree];
  std::vector<json::Value> children;
  const auto append = [&children](std::vector<json::Value> nodes) {
    for (auto& child : nodes) children.push_back(std::move(child));
  };
  // A text's children are its line boxes: the snapshot shows the text alone.
  if (role != "StaticText") {
    for (const auto& id : node.child_ids) {
      const auto found = own.nodes.find(std::string_view(id));
      if (found != own.nodes.end()) append(walk(*found->second, tree, state, depth + 1, label));
    }
  }
  const FrameOwnerNote* owner = nullptr;
  if (node.backend_node) {
    const auto found = state.owners.find({tree, *node.backend_node});
    if (found != state.owners.end()) owner = &found->second;
  }
  if (owner != nullptr && owner->child && *owner->child < state.trees.size() &&
      state.trees[*owner->child].root != nullptr) {
    for (auto& inner : walk(*state.trees[*owner->child].root, *owner->child, state, depth + 1, label)) {
      if (json::text_or_empty(inner, "role") != "RootWebArea") {
        children.push_back(std::move(inner));
      } else if (auto* kids = json::find_member(inner, "children"); kids != nullptr && kids->is_array()) {
        for (auto& kid : *kids) children.push_back(std::move(kid));
      }
    }
  }
  std::string relabelled;
  if (label != nullptr && !node.name.empty()) relabelled = ax_label_text(node.name, *label, state.secrets);
  const std::string& name = label != nullptr && !node.name.empty() ? relabelled : node.name;
  // What the run typed a secret into, whatever the field: an editable region dissolves into its
  // parent, its texts with it.
  const bool typed_secret = label == nullptr && !state.secrets.empty() && node.backend_node &&
                            state.typed_secrets.contains({tree, *node.backend_node});
  if (owner == nullptr && dissolves(node, name)) {
    if (typed_secret) mask_typed_texts(children, state.secrets);
    return children;
  }
  if (state.budget > 0) --state.budget;
  if (role == "StaticText") {
    if (name.empty()) return {};
    std::vector<json::Value> leaf;
    leaf.push_back(json::Value{{"role", "text"}, {"name", name}});
    return leaf;
  }
  json::Value out = json::Value::object();
  out["role"] = role.empty() || (owner != nullptr && node.ignored) ? std::string("Iframe") : role;
  if (!name.empty()) out["name"] = name;
  if (owner != nullptr) {
    if (owner->blocked) {
      out["blocked"] = *owner->blocked;
    } else {
      out["frame"] = owner->frame;
    }
  }
  // What was typed: a secret that the run typed, or a value unless the field cannot have cut it.
  const bool typed =
      typed_secret ||
      (label == nullptr && !state.secrets.empty() && !node.value.empty() && is_typed_role(role) &&
       !(node.backend_node && state.whole_values.contains({tree, *node.backend_node})));
  if (!node.value.empty()) {
    // A field's value counts in a name that the field labels.
    if (label != nullptr) {
      out["value"] = ax_label_text(node.value, *label, state.secrets);
    } else if (typed) {
      out["value"] = state.secrets.mask(node.value, typed_text_end(node.value));
    } else {
      out["value"] = node.value;
    }
  }
  add_properties(node, role, out);
  if (children.size() == 1 && json::text_or_empty(children.front(), "role") == "text" &&
      out.contains("name") && children.front()["name"] == out["name"]) {
    children.clear();
  }
  if (typed) mask_typed_texts(children, state.secrets);
  if (!children.empty()) out["children"] = std::move(children);
  std::vector<json::Value> result;
  result.push_back(std::move(out));
  return result;
}

}  // namespace

std::vector<AxAskedField> ax_fields_to_ask(const std::vector<AxNodeList>& lists,
                                           const api::SecretMask& secrets) {
  std::vector<AxAskedField> fields;
  if (secrets.empty()) return fields;
  for (std::size_t tree = 0; tree < lists.size(); ++tree) {
    for (const auto& node : lists[tree]) {
      if (node.ignored || !node.backend_node || node.value.empty() || !is_typed_role(node.role)) continue;
      if (!typed_end_matters(node.value, secrets)) continue;
      fields.push_back(AxAskedField{{tree, *node.backend_node}, ax_utf16_units(node.value)});
      if (fields.size() == kAxAskedFields) return fields;
    }
  }
  return fields;
}

bool ax_field_may_cut_value(const json::Value& described, std::size_t value_units) {
  const json::Value* node = json::find_member(described, "node");
  const json::Value* local_name = json::find_member(node, "localName");
  const json::Value* attributes = json::find_member(node, "attributes");
  if (local_name == nullptr || !local_name->is_string() || attributes == nullptr || !attributes->is_array())
    return true;
  // Only these cut what is typed at their maxlength; on another element the attribute does nothing.
  const std::string& tag = local_name->get_ref<const std::string&>();
  if (tag != "input" && tag != "textarea") return false;
  // A flat list of names and values.
  for (std::size_t at = 0; at + 1 < attributes->size(); at += 2) {
    const json::Value& name = (*attributes)[at];
    const json::Value& value = (*attributes)[at + 1];
    if (!name.is_string() || !is_ascii_case_insensitively(name.get_ref<const std::string&>(), "maxlength"))
      continue;
    if (!value.is_string()) return true;
    const auto limit = html_non_negative_integer(value.get_ref<const std::string&>());
    return limit && *limit > 0 && value_units >= static_cast<std::size_t>(*limit);
  }
  return false;
}

bool read_ax_result(json::Input& in, AxNodeList& nodes) {
  nodes.clear();
  return read_members(in, [&](std::string_view name) {
    if (name != "nodes") return in.skip();
    return read_node_array(in, nodes);
  });
}

bool read_ax_root_result(json::Input& in, AxNodeList& nodes) {
  nodes.clear();
  return read_members(in, [&](std::string_view name) {
    if (name != "node") return in.skip();
    json::Kind kind;
    if (!in.peek(kind)) return false;
    nodes.clear();
    if (kind != json::Kind::Object) return in.skip();
    return read_node(in, nodes.emplace_back());
  });
}

// What one planning walk has left: the snapshot's node budget, and room for the nodes to open.
struct AxTreeReading::Plan {
  std::size_t budget = kAxSnapshotNodes;
  std::size_t most = 0;
  std::vector<std::string> open;
};

AxTreeReading::AxTreeReading(AxNodeList root) : nodes_(std::move(root)) {
  for (const auto& node : nodes_) {
    if (node.id) index_.try_emplace(std::string_view(*node.id), &node);
  }
}

// The snapshot's own walk (`walk` below), with no frames and no labels: a node that owns a frame
// may cost the budget where this walk lets it dissolve, so this walk reaches at least the nodes that
// the snapshot reaches.
void AxTreeReading::plan(const AxNode& node, std::size_t depth, Plan& plan) {
  if (depth > kAxSnapshotDepth || plan.budget == 0 || plan.open.size() >= plan.most) return;
  if (node.role == "InlineTextBox") return;
  if (node.role != "StaticText") {
    const bool unread = std::any_of(node.child_ids.begin(), node.child_ids.end(),
                                    [this](const std::string& id) { return !index_.contains(id); });
    if (unread && node.id && opened_.insert(*node.id).second) plan.open.push_back(*node.id);
    for (const auto& id : node.child_ids) {
      const auto found = index_.find(std::string_view(id));
      if (found != index_.end()) this->plan(*found->second, depth + 1, plan);
    }
  }
  if (!dissolves(node, node.name) && plan.budget > 0) --plan.budget;
}

std::vector<std::string> AxTreeReading::next_to_open(std::size_t most) {
  Plan planned;
  planned.most = most;
  if (!nodes_.empty() && most > 0) plan(nodes_.front(), 0, planned);
  return std::move(planned.open);
}

void AxTreeReading::add(AxNodeList nodes) {
  for (auto& node : nodes) {
    if (!node.id || index_.contains(*node.id)) continue;
    const AxNode& kept = nodes_.emplace_back(std::move(node));
    index_.try_emplace(std::string_view(*kept.id), &kept);
  }
}

AxNodeList AxTreeReading::take() && {
  index_.clear();
  return std::move(nodes_);
}

AxNodeList ax_node_list(const json::Value& nodes) {
  AxNodeList list;
  // A value is always well-formed: its read cannot fail.
  (void)json::detail::read_value_document(nodes, &read_node_array_erased, &list);
  return list;
}

json::Value page_ax_snapshot_of_nodes(const std::vector<AxNodeList>& node_lists, const FrameOwnerMap& owners,
                                      const api::SecretMask& secrets, const AxFieldKeys& whole_values,
                                      const AxMasking& masking) {
  std::vector<AxIndex> trees;
  trees.reserve(node_lists.size());
  for (const auto& list : node_lists) trees.push_back(index_of(list));
  if (trees.empty() || trees.front().root == nullptr) return json::Value{{"role", "RootWebArea"}};
  const AxLabels labels = masking.labels ? masked_ax_labels(node_lists, masking.names, secrets) : AxLabels{};
  AxWalk state{trees, owners, labels, secrets, whole_values, masking.typed_secrets};
  auto nodes = walk(*trees.front().root, 0, state, 0, nullptr);
  if (nodes.size() == 1) return std::move(nodes.front());
  json::Value children = json::Value::array();
  for (auto& node : nodes) children.push_back(std::move(node));
  return json::Value{{"role", "RootWebArea"}, {"children", std::move(children)}};
}

json::Value page_ax_snapshot(const std::vector<json::Value>& node_lists, const FrameOwnerMap& owners,
                             const api::SecretMask& secrets, const AxFieldKeys& whole_values,
                             const AxMasking& masking) {
  std::vector<AxNodeList> lists;
  lists.reserve(node_lists.size());
  for (const auto& list : node_lists) lists.push_back(ax_node_list(list));
  return page_ax_snapshot_of_nodes(lists, owners, secrets, whole_values, masking);
}

}  // namespace tav::runner::page
