// The accessibility snapshot of a page: the browser's flat accessibility node lists, one per frame
// document, turned into one compact tree of plain JSON objects, the way assistive technology sees
// the page. Layout-only nodes (unnamed generic containers, ignored nodes) dissolve into their
// parents, inline text boxes disappear, text runs become text leaves, and the documents of child
// frames hang under the frame elements that own them.
//
// A snapshot node holds "role", and when they apply "name", "frame" or "blocked" (frame elements),
// "value", "level", "expanded", the true states "disabled", "selected", "required", "focused",
// "invalid", the texts "checked" and "pressed", "url" (links), and "children". A text leaf is
// {"role": "text", "name": …}.
//
// The browser's lists are read into `AxNodeList`s, which hold only what the snapshot uses of each
// node: a browser node also carries the sources of its name, its ignored reasons and many more
// properties, and as a generic JSON value it takes about 25 bytes for each byte of its text. Read
// straight from the answer's text (`read_ax_result`), a page's lists take a fraction of the text.
//
// Bounds: at most `kAxSnapshotNodes` nodes are kept and nothing deeper than `kAxSnapshotDepth`
// levels (dissolved levels and frame boundaries count), so a huge or hostile page still gives a
// snapshot of bounded size.
//
// The labels of a name: a name that the browser computes from other nodes (`aria-labelledby`, a
// `<label>`) holds their texts, which the snapshot also shows where they stand. When the run's mask
// changes such a name, a secret lies in it, perhaps split across its labels, where no piece of it
// alone is masked: each text of those labels (and of their descendants) that the masked name does
// not show as it is becomes what the mask makes of it as a piece cut from a secret, else the
// masked name's placeholder.
//
// What was typed into a field: a field's maxlength cuts it without a sign, so where the field can
// have cut its value (it has a maxlength and the value is as long as it), the value's end may be
// the head of a secret whose rest was cut off. The value of a typed field (textbox, searchbox,
// combobox), and the texts at the end of its children, are masked as texts that may be cut, unless
// the caller knows that the field cannot have cut its value (`AxFieldKeys`); no other field's value
// is, so that a value that merely ends with a secret's first letters is shown as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::page {

inline constexpr std::size_t kAxSnapshotNodes = 5000;
inline constexpr std::size_t kAxSnapshotDepth = 200;
// The most nodes that one node's name is kept as computed from (a page may list any number).
inline constexpr std::size_t kAxNameSourceNodes = 16;

// What the caller knows of one frame element.
struct FrameOwnerNote {
  // The index of the frame's own document among the node lists, when its nodes were read.
  std::optional<std::size_t> child;
  // How the caller describes the frame (copied into the node's "frame").
  std::string frame;
  // Present when the frame's document was refused: the caller's text for it (the node's "blocked").
  std::optional<std::string> blocked;
};

// Frame elements by (node list index, backend DOM node id of the element in that list).
using FrameOwnerMap = std::map<std::pair<std::size_t, std::int64_t>, FrameOwnerNote>;

// One property of a node that the snapshot shows (those of other names are not kept).
struct AxProperty {
  std::string name;
  json::Value value;  // the property's "value"."value"; never null
};

// What the snapshot uses of one browser node. An inline text box keeps only its id, its parent's
// presence and its role: the snapshot never shows one.
struct AxNode {
  std::optional<std::string> id;             // "nodeId", when a string
  bool has_parent = false;                   // "parentId" is present
  bool ignored = false;                      // "ignored" is true
  std::string role;                          // "role"."value", when a string
  std::string name;                          // "name"."value", when a string, its white space collapsed
  std::string value;                         // "value"."value" as text (a string as it is, else its JSON)
  std::optional<std::int64_t> backend_node;  // "backendDOMNodeId", when an integer
  std::vector<AxProperty> properties;
  std::vector<std::string> child_ids;  // the string entries of "childIds"
  // The backend DOM node ids of the nodes that the name is computed from: the related nodes of its
  // sources that are not superseded and of its "labelledby" property, at most `kAxNameSourceNodes`.
  std::vector<std::int64_t> name_from;
};

// One frame document's nodes, in the browser's order. A deque: tens of thousands of nodes grow it
// block by block, never by a copy of the whole list beside the list.
using AxNodeList = std::deque<AxNode>;

// Typed fields by (node list index, backend DOM node id).
using AxFieldKey = std::pair<std::size_t, std::int64_t>;
using AxFieldKeys = std::set<AxFieldKey>;

// The most fields of one snapshot whose maxlength is asked for; past them a field counts as one that
// may have cut its value.
inline constexpr std::size_t kAxAskedFields = 64;

// A typed field whose maxlength is worth asking for, and the length of its value in UTF-16 code
// units (as the page counts it against the maxlength).
struct AxAskedField {
  AxFieldKey key;
  std::size_t value_units = 0;
};

// The typed fields of `lists` that the snapshot shows with a value whose end `secrets` masks
// otherwise as a text that may be cut than as a whole one (the others mask alike either way), in
// list order, at most `kAxAskedFields`. None when there are no secrets.
std::vector<AxAskedField> ax_fields_to_ask(const std::vector<AxNodeList>& lists,
                                           const api::SecretMask& secrets);

// Whether the field that "DOM.describeNode" described (its result, { node: { localName, attributes
// } }) can have cut a value of `value_units` UTF-16 code units: an input or a text area whose
// maxlength, a non-negative integer as HTML reads it, is above 0 and at most the value's length, as
// the page's own `maxLength` tells. A description that does not say what the node is counts as one
// that may have cut it.
bool ax_field_may_cut_value(const json::Value& described, std::size_t value_units);

// Reads the result of "Accessibility.getFullAXTree" at `in` (its "nodes" list; a later "nodes"
// member wins, and a result without a list of them gives no nodes) into `nodes`, which it empties
// first. False, with the input's failure, only when the text is not well-formed JSON.
bool read_ax_result(json::Input& in, AxNodeList& nodes);

// The same for a "nodes" list already read as a value.
AxNodeList ax_node_list(const json::Value& nodes);

// The same for the result of "Accessibility.getRootAXNode" (its "node"): `nodes` holds that one node,
// or none when the result has no node object.
bool read_ax_root_result(json::Input& in, AxNodeList& nodes);

// A document's nodes read a few at a time, only as far as its snapshot keeps them. The browser takes
// seconds to make the whole tree of a large page (a table of thousands of rows has a node for every
// line of every text), where the few thousand nodes that a snapshot keeps come in a small part of
// that time. The reading starts from the document's root; `next_to_open` names the nodes that the
// snapshot's walk reaches whose children were not read yet ("Accessibility.getChildAXNodes"), and
// `add` takes what was read of them. Once it names none, the snapshot of the nodes read is the
// snapshot of the document's whole tree: the walk below each node is the snapshot's own, with its
// budget and depth, and a text's children (its line boxes, never shown) are never asked for.
class AxTreeReading {
 public:
  explicit AxTreeReading(AxNodeList root);
  AxTreeReading(const AxTreeReading&) = delete;
  AxTreeReading& operator=(const AxTreeReading&) = delete;

  // The ids of at most `most` nodes to read the children of, in the order the snapshot walks them;
  // none when the nodes read hold the whole snapshot. A node is named once, even when what was read
  // of it does not hold every child that it lists.
  std::vector<std::string> next_to_open(std::size_t most);
  // The nodes read of opened nodes, in any order; a node already read is kept as it was first read.
  void add(AxNodeList nodes);
  // How many nodes have been named so far.
  std::size_t opened() const { return opened_.size(); }
  // The nodes read, the root first.
  AxNodeList take() &&;

 private:
  struct Plan;
  void plan(const AxNode& node, std::size_t depth, Plan& plan);

  AxNodeList nodes_;
  std::unordered_map<std::string_view, const AxNode*> index_;  // views of the ids in `nodes_`
  std::unordered_set<std::string> opened_;
};

// What a snapshot masks beyond what the mask finds in each text.
struct AxMasking {
  // The texts of the labels of each name that the mask changes: masked in what the run keeps. A
  // script reads them as it reads each label's own text.
  bool labels = true;
  // The fields into which the run typed or filled a text that holds a secret. The page's own script
  // may have cut what was typed whatever the field's maxlength (it slices the value, raises the
  // maxlength after typing, trims an editable region): each such field, whatever its role, has its
  // value and the texts at the end of its children masked as texts that may be cut.
  AxFieldKeys typed_secrets;
  // Nodes read beside each node list (by its index) only for their names and what those are
  // computed from: the labelled elements of a document read from its root down, which may lie past
  // what the reading holds. They count for the labels' masks alone; the snapshot never walks them.
  std::vector<AxNodeList> names;
};

// The snapshot of a page from its node lists, the page's top document first, and the frame
// elements the caller knows. Never fails: an empty or unreadable input gives
// {"role": "RootWebArea"}. The texts of the labels of each name that `secrets` changes are masked
// (unless `masking` says otherwise), and what was typed into each field but those of
// `whole_values` (see the file comment); no other text is.
json::Value page_ax_snapshot_of_nodes(const std::vector<AxNodeList>& node_lists, const FrameOwnerMap& owners,
                                      const api::SecretMask& secrets = {},
                                      const AxFieldKeys& whole_values = {}, const AxMasking& masking = {});

// The same from the "nodes" lists of "Accessibility.getFullAXTree" as values.
json::Value page_ax_snapshot(const std::vector<json::Value>& node_lists, const FrameOwnerMap& owners,
                             const api::SecretMask& secrets = {}, const AxFieldKeys& whole_values = {},
                             const AxMasking& masking = {});

}  // namespace tav::runner::page
