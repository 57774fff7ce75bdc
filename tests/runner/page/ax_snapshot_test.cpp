#include "runner/page/ax_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tav::runner::page {
namespace {

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// A node list from compact node descriptions.
json::Value nodes(std::string_view text) { return parsed(text); }

TEST(AxSnapshot, AnEmptyInputIsABareRoot) {
  EXPECT_EQ(page_ax_snapshot({}, {}), parsed(R"({"role":"RootWebArea"})"));
  EXPECT_EQ(page_ax_snapshot({json::Value::array()}, {}), parsed(R"({"role":"RootWebArea"})"));
}

TEST(AxSnapshot, DissolvesLayoutNodesAndKeepsMeaningfulOnes) {
  const auto list = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"name":{"value":"Shop"},"childIds":["2","5","7","9","11"]},
    {"nodeId":"2","parentId":"1","role":{"value":"generic"},"childIds":["3"]},
    {"nodeId":"3","parentId":"2","role":{"value":"button"},"name":{"value":" Buy\n now "},"childIds":["4"]},
    {"nodeId":"4","parentId":"3","role":{"value":"StaticText"},"name":{"value":"Buy now"},"childIds":["12"]},
    {"nodeId":"12","parentId":"4","role":{"value":"InlineTextBox"},"name":{"value":"Buy now"}},
    {"nodeId":"5","parentId":"1","role":{"value":"link"},"name":{"value":"Home"},"childIds":["6"],
     "properties":[{"name":"url","value":{"value":"https://x.test/"}}]},
    {"nodeId":"6","parentId":"5","role":{"value":"StaticText"},"name":{"value":"Go home"}},
    {"nodeId":"7","parentId":"1","role":{"value":"generic"},"name":{"value":"Panel"},"childIds":["8"]},
    {"nodeId":"8","parentId":"7","role":{"value":"StaticText"},"name":{"value":""}},
    {"nodeId":"9","parentId":"1","role":{"value":"checkbox"},"name":{"value":"A"},"ignored":false,
     "properties":[{"name":"checked","value":{"value":"mixed"}},{"name":"focused","value":{"value":true}},
                   {"name":"disabled","value":{"value":false}}]},
    {"nodeId":"11","parentId":"1","role":{"value":"combobox"},"ignored":true,"childIds":["10"]},
    {"nodeId":"10","parentId":"11","role":{"value":"combobox"},"name":{"value":"Size"},"value":{"value":3},
     "properties":[{"name":"expanded","value":{"value":false}},{"name":"level","value":{"value":2}},
                   {"name":"checked","value":{"value":"false"}}]}
  ])");
  const auto expected = parsed(R"({"role":"RootWebArea","name":"Shop","children":[
    {"role":"button","name":"Buy now"},
    {"role":"link","name":"Home","url":"https://x.test/","children":[{"role":"text","name":"Go home"}]},
    {"role":"generic","name":"Panel"},
    {"role":"checkbox","name":"A","checked":"mixed","focused":true},
    {"role":"combobox","name":"Size","value":"3","expanded":false,"level":2}
  ]})");
  EXPECT_EQ(page_ax_snapshot({list}, {}), expected);
}

TEST(AxSnapshot, AnIgnoredRootGivesARootOfItsChildren) {
  const auto list = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"ignored":true,"childIds":["2","3"]},
    {"nodeId":"2","parentId":"1","role":{"value":"heading"},"name":{"value":"T"}},
    {"nodeId":"3","parentId":"1","role":{"value":"heading"},"name":{"value":"U"}}
  ])");
  EXPECT_EQ(
      page_ax_snapshot({list}, {}),
      parsed(
          R"({"role":"RootWebArea","children":[{"role":"heading","name":"T"},{"role":"heading","name":"U"}]})"));
}

TEST(AxSnapshot, FrameOwnersShowTheirDocumentOrWhyNot) {
  const auto top = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3"]},
    {"nodeId":"2","parentId":"1","role":{"value":"Iframe"},"backendDOMNodeId":20},
    {"nodeId":"3","parentId":"1","role":{"value":""},"backendDOMNodeId":30}
  ])");
  const auto inner = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2"]},
    {"nodeId":"2","parentId":"1","role":{"value":"button"},"name":{"value":"Pay"}}
  ])");
  FrameOwnerMap owners;
  owners[{0, 20}] = FrameOwnerNote{.child = 1, .frame = "pay.test", .blocked = std::nullopt};
  owners[{0, 30}] =
      FrameOwnerNote{.child = std::nullopt, .frame = "ads.test", .blocked = "blocked: ads.test"};
  EXPECT_EQ(page_ax_snapshot({top, inner}, owners), parsed(R"({"role":"RootWebArea","children":[
    {"role":"Iframe","frame":"pay.test","children":[{"role":"button","name":"Pay"}]},
    {"role":"Iframe","blocked":"blocked: ads.test"}
  ]})"));
}

// The snapshot of one document from the text of a "getFullAXTree" result, read in place.
json::Value snapshot_of_text(std::string_view result_text) {
  AxNodeList nodes;
  const auto read = [](json::Input& in, void* out) {
    return read_ax_result(in, *static_cast<AxNodeList*>(out));
  };
  const auto outcome = json::detail::read_text_document(result_text, read, &nodes);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().text();
  return page_ax_snapshot_of_nodes({std::move(nodes)}, {});
}

TEST(AxSnapshot, ReadsTheSameSnapshotFromTheAnswersTextAsFromItsValue) {
  struct Case {
    const char* result;  // the text of the browser's result
    const char* snapshot;
  };
  const Case cases[] = {
      // A member given twice keeps its last value, whichever order the members come in.
      {R"({"nodes":[{"name":{"value":"A"},"role":{"value":"button"},"nodeId":"1","role":{"value":"link"},
          "name":{"value":" B  c "}}]})",
       R"({"role":"link","name":"B c"})"},
      {R"({"nodes":[{"nodeId":"1","role":{"value":"heading"}}],"nodes":[{"nodeId":"1","role":{"value":"list"}}]})",
       R"({"role":"list"})"},
      {R"({"nodes":[{"nodeId":"1","role":{"value":"button"}}],"nodes":7})", R"({"role":"RootWebArea"})"},
      {R"({"other":[1,{"a":[]}]})", R"({"role":"RootWebArea"})"},
      {R"([1,2])", R"({"role":"RootWebArea"})"},
      // A node that is not an object is a root without children.
      {R"({"nodes":[3,{"nodeId":"1","role":{"value":"button"},"name":{"value":"A"}}]})",
       R"({"role":"RootWebArea","children":[]})"},
      // Values, properties and ids of every shape.
      {R"({"nodes":[
          {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2",3,"4","5","6","7","8"]},
          {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"value":{"type":"string","value":"typed"},
           "properties":[7,{"name":"focused"},{"name":"focused","value":{"value":true}},
                         {"name":"focused","value":{"value":false}},{"value":{"value":true},"name":"required"},
                         {"name":"invalid","value":"true"},{"name":5,"value":{"value":true}},
                         {"name":"level","value":{"value":true}},{"name":"busy","value":{"value":true}}]},
          {"nodeId":"4","parentId":"1","role":{"value":"slider"},"value":{"value":{"a":[1,2.5]}},
           "properties":[{"name":"level","value":{"value":3.5}},{"name":"pressed","value":{"value":"mixed"}}]},
          {"nodeId":"5","parentId":"1","role":{"value":"link"},"value":{"value":""},"name":{"value":"L"},
           "properties":[{"name":"url","value":{"value":"https://x.test/"}},{"name":"checked","value":{"value":true}}]},
          {"nodeId":6,"parentId":"1","role":{"value":"button"},"name":{"value":"unreachable"}},
          {"nodeId":"6","parentId":"1","ignored":"yes","role":{"value":"button"},"name":{"value":7},
           "value":{"value":false},"backendDOMNodeId":2.0},
          {"nodeId":"7","parentId":"1","ignored":true,"role":{"value":"button"},"name":{"value":"hidden"}},
          {"nodeId":"8","parentId":"1","role":"button","name":{"value":"Plain"},"childIds":["9"]},
          {"nodeId":"9","parentId":"8","role":{"value":"StaticText"},"name":{"value":"Plain"},"childIds":["10"]},
          {"nodeId":"10","parentId":"9","role":{"value":"InlineTextBox"},"name":{"value":"Plain"}}
        ]})",
       R"({"role":"RootWebArea","children":[
          {"role":"textbox","value":"typed","focused":true,"required":true},
          {"role":"slider","value":"{\"a\":[1,2.5]}","level":3.5,"pressed":"mixed"},
          {"role":"link","name":"L","url":"https://x.test/","checked":"true"},
          {"role":"button","value":"false"},
          {"role":"Iframe","name":"Plain"}
        ]})"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.result);
    const auto value = parsed(test_case.result);
    const auto* list = value.is_object() && value.contains("nodes") ? &value["nodes"] : nullptr;
    const auto from_value = page_ax_snapshot({list != nullptr ? *list : json::Value::array()}, {});
    EXPECT_EQ(from_value, parsed(test_case.snapshot));
    EXPECT_EQ(snapshot_of_text(test_case.result), from_value);
  }
}

// A chain of `depth` nested groups under the root, each with one named leaf beside the next group.
json::Value deep_page(int depth) {
  json::Value list = json::Value::array();
  list.push_back(json::Value{{"nodeId", "0"}, {"role", {{"value", "RootWebArea"}}}, {"childIds", {"1"}}});
  for (int i = 1; i <= depth; ++i) {
    json::Value node{{"nodeId", std::to_string(i)},
                     {"parentId", std::to_string(i - 1)},
                     {"role", {{"value", "group"}}},
                     {"name", {{"value", "g" + std::to_string(i)}}}};
    if (i < depth) node["childIds"] = json::Value::array({std::to_string(i + 1)});
    list.push_back(std::move(node));
  }
  return list;
}

std::size_t depth_of(const json::Value& node) {
  const auto* children = node.contains("children") ? &node["children"] : nullptr;
  if (children == nullptr || children->empty()) return 0;
  return 1 + depth_of(children->front());
}

std::size_t count_nodes(const json::Value& node) {
  std::size_t count = 1;
  if (node.contains("children")) {
    for (const auto& child : node["children"]) count += count_nodes(child);
  }
  return count;
}

TEST(AxSnapshot, StaysWithinItsDepthAndNodeBounds) {
  EXPECT_EQ(depth_of(page_ax_snapshot({deep_page(500)}, {})), kAxSnapshotDepth);
  json::Value wide = json::Value::array();
  json::Value ids = json::Value::array();
  for (int i = 1; i <= 6000; ++i) ids.push_back(std::to_string(i));
  wide.push_back(json::Value{{"nodeId", "0"}, {"role", {{"value", "RootWebArea"}}}, {"childIds", ids}});
  for (int i = 1; i <= 6000; ++i) {
    wide.push_back(json::Value{{"nodeId", std::to_string(i)},
                               {"parentId", "0"},
                               {"role", {{"value", "button"}}},
                               {"name", {{"value", "b" + std::to_string(i)}}}});
  }
  // The root is counted after its children, once they have used the budget up.
  EXPECT_EQ(count_nodes(page_ax_snapshot({wide}, {})), kAxSnapshotNodes + 1);
}

// A long page as the browser lists it: a heading, a text inside layout containers that dissolve
// (one of them ignored), a table of `rows` rows of two cells, a list whose child never comes, and a
// last link. Every text has its line box, as the browser gives them.
json::Value long_page(int rows) {
  json::Value list = json::Value::array();
  int next = 100;
  const auto add = [&](const std::string& id, const std::string& parent, std::string_view role,
                       std::string_view name, std::vector<std::string> children, bool ignored = false) {
    json::Value node{{"nodeId", id}, {"role", {{"value", role}}}, {"childIds", children}};
    if (!parent.empty()) node["parentId"] = parent;
    if (!name.empty()) node["name"] = json::Value{{"value", name}};
    if (ignored) node["ignored"] = true;
    list.push_back(std::move(node));
  };
  const auto text = [&](const std::string& parent, const std::string& name) {
    std::string id = std::to_string(next++);
    const std::string box = std::to_string(next++);
    add(id, parent, "StaticText", name, {box});
    add(box, id, "InlineTextBox", name, {});
    return id;
  };
  std::vector<std::string> row_ids;
  for (int row = 0; row < rows; ++row) row_ids.push_back("r" + std::to_string(row));
  add("1", "", "RootWebArea", "Long", {"2", "3", "6", "7", "8"});
  add("2", "1", "heading", "Price list", {});
  add("3", "1", "generic", "", {"4"});
  add("4", "3", "generic", "", {"5"}, true);
  add("5", "4", "paragraph", "", {text("5", "nested text")});
  add("6", "1", "table", "", row_ids);
  for (int row = 0; row < rows; ++row) {
    const std::string id = row_ids[static_cast<std::size_t>(row)];
    add(id, "6", "row", "", {id + "a", id + "b"});
    for (const char* cell : {"a", "b"}) {
      const std::string name = "Article " + std::to_string(row) + cell;
      add(id + cell, id, "cell", name, {text(id + cell, name)});
    }
  }
  add("7", "1", "list", "", {"never"});
  add("8", "1", "link", "The end", {text("8", "The end")});
  return list;
}

using AxNodesById = std::map<std::string, const AxNode*>;

// The browser's answer to the children of `id`: each child, and the children of an ignored child
// in its place, as "Accessibility.getChildAXNodes" gives them.
AxNodeList children_of(const AxNodesById& page, const std::string& id) {
  AxNodeList answer;
  const auto add = [&](const auto& self, const AxNode& parent) -> void {
    for (const auto& child_id : parent.child_ids) {
      const auto found = page.find(child_id);
      if (found == page.end()) continue;
      answer.push_back(*found->second);
      if (found->second->ignored) self(self, *found->second);
    }
  };
  add(add, *page.at(id));
  return answer;
}

// The nodes of `page` that a reading from its root down reads, answered as the browser would;
// `opened` counts the nodes whose children were asked for.
AxNodeList read_from_root(const AxNodeList& page, std::size_t& opened) {
  AxNodesById by_id;
  for (const auto& node : page) by_id[*node.id] = &node;
  AxNodeList root;
  root.push_back(page.front());
  AxTreeReading reading(std::move(root));
  for (int round = 0; round < 10'000; ++round) {
    const auto open = reading.next_to_open(50);
    EXPECT_LE(open.size(), 50u);
    if (open.empty()) break;
    for (const auto& id : open) reading.add(children_of(by_id, id));
  }
  opened = reading.opened();
  return std::move(reading).take();
}

// A long page's whole tree takes the browser seconds to make: the snapshot reads it from its root
// down, as far as it keeps it, and makes the same snapshot of that part as of the whole.
TEST(AxSnapshot, AReadingFromTheRootDownHoldsTheSnapshotOfTheWholeTree) {
  for (const int rows : {3, 2500}) {
    SCOPED_TRACE(rows);
    const AxNodeList page = ax_node_list(long_page(rows));
    std::size_t opened = 0;
    const AxNodeList read = read_from_root(page, opened);
    EXPECT_EQ(page_ax_snapshot_of_nodes({read}, {}), page_ax_snapshot_of_nodes({page}, {}));
    // No line box is asked for, and every node asked for once.
    EXPECT_TRUE(std::none_of(read.begin(), read.end(),
                             [](const AxNode& node) { return node.role == "InlineTextBox"; }));
    std::set<std::string> ids;
    for (const auto& node : read) EXPECT_TRUE(ids.insert(*node.id).second) << *node.id;
    const auto cells =
        std::count_if(read.begin(), read.end(), [](const AxNode& node) { return node.role == "cell"; });
    if (rows == 3) {
      // A short page is read whole, but for its line boxes.
      EXPECT_EQ(read.size(), 10u + 3u * 5u);
      continue;
    }
    // The reading stops at the snapshot's budget (a row costs five nodes of it): the cells of a few
    // rows past those it keeps, not of the table.
    const std::size_t kept_rows = kAxSnapshotNodes / 5;
    EXPECT_GE(static_cast<std::size_t>(cells), 2 * kept_rows);
    EXPECT_LE(static_cast<std::size_t>(cells), 2 * (kept_rows + 50));
    EXPECT_LE(opened, 3 * (kept_rows + 50));
  }
}

// A name computed from other nodes, by its sources (a superseded one does not count) or its
// "labelledby" property: where the mask changes it, the texts of those nodes change with it.
TEST(AxSnapshot, MasksTheLabelsOfANameThatTheMaskChanges) {
  const auto list = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3","9","10","11"]},
    {"nodeId":"2","parentId":"1","role":{"value":"button"},"name":{"value":"Code: Hq4Tz8Wm 3Ka7Vc5R",
     "sources":[{"type":"relatedElement","attributeValue":{"type":"idrefList",
                  "relatedNodes":[{"backendDOMNodeId":70},{"backendDOMNodeId":20}]}},
                {"type":"contents","superseded":true,"value":{"relatedNodes":[{"backendDOMNodeId":60}]}}]},
     "properties":[{"value":{"type":"nodeList","relatedNodes":[{"backendDOMNodeId":30}]},"name":"labelledby"}]},
    {"nodeId":"3","parentId":"1","role":{"value":"paragraph"},"childIds":["4","6","7","8"]},
    {"nodeId":"4","parentId":"3","role":{"value":"generic"},"backendDOMNodeId":20,"childIds":["5"]},
    {"nodeId":"5","parentId":"4","role":{"value":"StaticText"},"name":{"value":"Hq4Tz8Wm"}},
    {"nodeId":"6","parentId":"3","role":{"value":"StaticText"},"name":{"value":"then"}},
    {"nodeId":"7","parentId":"3","role":{"value":"StaticText"},"backendDOMNodeId":30,"name":{"value":"3Ka7Vc5R"}},
    {"nodeId":"8","parentId":"3","role":{"value":"StaticText"},"backendDOMNodeId":70,"name":{"value":"Code:"}},
    {"nodeId":"9","parentId":"1","role":{"value":"StaticText"},"backendDOMNodeId":60,"name":{"value":"Hq4Tz8Wm"}},
    {"nodeId":"10","parentId":"1","role":{"value":"button"},"name":{"value":"Save draft",
     "sources":[{"attributeValue":{"relatedNodes":[{"backendDOMNodeId":40},{"backendDOMNodeId":50}]}}]}},
    {"nodeId":"11","parentId":"1","role":{"value":"list"},"childIds":["12","13"]},
    {"nodeId":"12","parentId":"11","role":{"value":"listitem"},"backendDOMNodeId":40,"name":{"value":"Save"}},
    {"nodeId":"13","parentId":"11","role":{"value":"StaticText"},"backendDOMNodeId":50,"name":{"value":"draft"}}
  ])");
  const api::SecretMask secrets(std::map<std::string, std::string>{{"code", "Hq4Tz8Wm3Ka7Vc5R"}});
  const auto snapshot = [](const char* halves) {
    return parsed(R"({"role":"RootWebArea","children":[
      {"role":"button","name":"Code: Hq4Tz8Wm 3Ka7Vc5R"},
      {"role":"paragraph","children":[)" +
                  std::string(halves) + R"(]},
      {"role":"text","name":"Hq4Tz8Wm"},
      {"role":"button","name":"Save draft"},
      {"role":"list","children":[{"role":"listitem","name":"Save"},{"role":"text","name":"draft"}]}
    ]})");
  };
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets),
            snapshot(R"({"role":"text","name":"<secret:code>"},{"role":"text","name":"then"},
                        {"role":"text","name":"<secret:code>"},{"role":"text","name":"Code:"})"));
  EXPECT_EQ(page_ax_snapshot({list}, {}),
            snapshot(R"({"role":"text","name":"Hq4Tz8Wm"},{"role":"text","name":"then"},
                        {"role":"text","name":"3Ka7Vc5R"},{"role":"text","name":"Code:"})"));
}

// A label that two masked names share takes the mask of one of them: the one whose element comes
// first by its backend id, whatever order the list gives the names in (a reading from the root down
// lists them otherwise than the whole tree), and a name read beside the lists, which the snapshot
// never walks, counts as one read in them. In the order of the list, the name that shows the label's
// text (a secret's head) won where it came first.
TEST(AxSnapshot, ASharedLabelTakesTheMaskOfTheSameNameInAnyOrder) {
  const std::string label =
      R"({"nodeId":"2","parentId":"1","role":{"value":"StaticText"},"backendDOMNodeId":20,"name":{"value":"Hq4Tz8Wm"}})";
  const std::string whole_name =
      R"({"nodeId":"3","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":5,
    "name":{"value":"Hq4Tz8Wm3Ka7Vc5R","sources":[{"value":{"relatedNodes":[{"backendDOMNodeId":20}]}}]}})";
  const std::string showing_name =
      R"({"nodeId":"4","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":6,
    "name":{"value":"Hq4Tz8Wm or Hq4Tz8Wm3Ka7Vc5R","sources":[{"value":{"relatedNodes":[{"backendDOMNodeId":20}]}}]}})";
  const auto list = [&](const std::string& first, const std::string& second) {
    return nodes(R"([{"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3","4"]},)" + label + "," +
                 first + "," + second + "]");
  };
  const api::SecretMask secrets(std::map<std::string, std::string>{{"code", "Hq4Tz8Wm3Ka7Vc5R"}});
  const auto in_order = page_ax_snapshot({list(whole_name, showing_name)}, {}, secrets);
  EXPECT_EQ(json::write_compact(in_order).find(R"("name":"Hq4Tz8Wm")"), std::string::npos)
      << json::write_compact(in_order);
  EXPECT_EQ(page_ax_snapshot({list(showing_name, whole_name)}, {}, secrets), in_order);
  // Only the name that shows the label's text in the list; the other beside it.
  const auto walked = nodes(R"([{"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","4"]},)" +
                            label + "," + showing_name + "]");
  AxMasking beside{
      .labels = true, .typed_secrets = {}, .names = {ax_node_list(nodes("[" + whole_name + "]"))}};
  const auto read = page_ax_snapshot({walked}, {}, secrets, {}, beside);
  EXPECT_EQ(json::write_compact(read).find(R"("name":"Hq4Tz8Wm")"), std::string::npos)
      << json::write_compact(read);
  EXPECT_EQ(json::write_compact(read).find(R"("name":"<secret:code>","role":"textbox")"), std::string::npos)
      << "a name beside the lists is never shown: " << json::write_compact(read);
}

// A field's maxlength cuts what is typed without a sign, so a value's end may be the head of a
// secret: every typed field's value was masked so, and a value that merely ended with a secret's
// first characters showed a placeholder. The value, and the texts at the end of the field's
// children that show it in pieces, are masked so unless the field is known not to have cut them.
TEST(AxSnapshot, MasksWhatWasTypedAsCutUnlessTheFieldCannotHaveCutIt) {
  const auto list = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","5","6"]},
    {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":20,
     "value":{"value":"ticket Hq4Tz8Wm"},"childIds":["3","4"]},
    {"nodeId":"3","parentId":"2","role":{"value":"StaticText"},"name":{"value":"ticket Hq"}},
    {"nodeId":"4","parentId":"2","role":{"value":"StaticText"},"name":{"value":"4Tz8Wm"}},
    {"nodeId":"5","parentId":"1","role":{"value":"searchbox"},"backendDOMNodeId":30,"value":{"value":"qa@shop.test"}},
    {"nodeId":"6","parentId":"1","role":{"value":"slider"},"backendDOMNodeId":40,"value":{"value":"Hq4Tz8Wm"}}
  ])");
  const api::SecretMask secrets(std::map<std::string, std::string>{{"code", "Hq4Tz8Wm3Ka7Vc5R"}});
  const auto snapshot = [](const char* value, const char* texts) {
    return parsed(std::string(R"({"role":"RootWebArea","children":[{"role":"textbox","value":")") + value +
                  R"(","children":[)" + texts + R"(]},
      {"role":"searchbox","value":"qa@shop.test"},{"role":"slider","value":"Hq4Tz8Wm"}]})");
  };
  const auto as_typed =
      snapshot("ticket Hq4Tz8Wm", R"({"role":"text","name":"ticket Hq"},{"role":"text","name":"4Tz8Wm"})");
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets),
            snapshot("ticket <secret:code>", R"({"role":"text","name":"ticket <secret:code>"})"));
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets, AxFieldKeys{AxFieldKey{0, 20}}), as_typed);
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets, AxFieldKeys{AxFieldKey{1, 20}}),
            snapshot("ticket <secret:code>", R"({"role":"text","name":"ticket <secret:code>"})"))
      << "a field of another list";
  EXPECT_EQ(page_ax_snapshot({list}, {}), as_typed);
}

// The script reads its snapshot as it reads the labels themselves: the texts of the labels of a
// masked name stay as they are (the name, as every text of the tree, is masked afterwards).
TEST(AxSnapshot, LeavesTheLabelsOfAMaskedNameAsTheyAreWhereAskedTo) {
  const auto list = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3"]},
    {"nodeId":"2","parentId":"1","role":{"value":"LabelText"},"backendDOMNodeId":20,"childIds":["4"]},
    {"nodeId":"4","parentId":"2","role":{"value":"StaticText"},"name":{"value":"Your name"}},
    {"nodeId":"3","parentId":"1","role":{"value":"textbox"},"name":{"value":"Hello Hq4Tz8Wm3Ka7Vc5R",
     "sources":[{"type":"relatedElement","value":{"relatedNodes":[{"backendDOMNodeId":20}]}}]}}
  ])");
  const api::SecretMask secrets(std::map<std::string, std::string>{{"code", "Hq4Tz8Wm3Ka7Vc5R"}});
  const auto snapshot = [](const char* label) {
    return parsed(std::string(R"({"role":"RootWebArea","children":[
      {"role":"LabelText","children":[{"role":"text","name":")") +
                  label + R"("}]},{"role":"textbox","name":"Hello Hq4Tz8Wm3Ka7Vc5R"}]})");
  };
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets), snapshot("<secret:code>"));
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets, {}, AxMasking{.labels = false, .typed_secrets = {}}),
            snapshot("Your name"));
}

// A page's own script may cut what the run typed into a field whatever its maxlength, and an
// editable region has no maxlength at all: the snapshot showed the secret's first 10 characters. A
// field that the run typed a secret into has its value and its texts masked as texts that may be
// cut, whatever its role, and an editable region that dissolves its texts with it.
TEST(AxSnapshot, MasksWhatTheRunTypedASecretIntoAsCutWhateverTheField) {
  const auto list = nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","4","6"]},
    {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":20,
     "value":{"value":"Hq4Tz8Wm3K"},"childIds":["3"]},
    {"nodeId":"3","parentId":"2","role":{"value":"StaticText"},"name":{"value":"Hq4Tz8Wm3K"}},
    {"nodeId":"4","parentId":"1","role":{"value":"generic"},"backendDOMNodeId":30,"childIds":["5"]},
    {"nodeId":"5","parentId":"4","role":{"value":"StaticText"},"name":{"value":"Hq4Tz8Wm3K"}},
    {"nodeId":"6","parentId":"1","role":{"value":"paragraph"},"backendDOMNodeId":40,"childIds":["7"]},
    {"nodeId":"7","parentId":"6","role":{"value":"StaticText"},"name":{"value":"Hq4Tz8Wm3K"}}
  ])");
  const api::SecretMask secrets(std::map<std::string, std::string>{{"code", "Hq4Tz8Wm3Ka7Vc5R"}});
  const auto snapshot = [](const char* field, const char* region) {
    return parsed(std::string(R"({"role":"RootWebArea","children":[
      {"role":"textbox","value":")") +
                  field + R"(","children":[{"role":"text","name":")" + field + R"("}]},
      {"role":"text","name":")" +
                  region + R"("},
      {"role":"paragraph","children":[{"role":"text","name":"Hq4Tz8Wm3K"}]}]})");
  };
  // The field cannot have cut it at a maxlength: as it is, unless the run typed a secret into it.
  const AxFieldKeys whole{AxFieldKey{0, 20}};
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets, whole), snapshot("Hq4Tz8Wm3K", "Hq4Tz8Wm3K"));
  const AxMasking typed{.labels = true, .typed_secrets = {AxFieldKey{0, 20}, AxFieldKey{0, 30}}};
  EXPECT_EQ(page_ax_snapshot({list}, {}, secrets, whole, typed), snapshot("<secret:code>", "<secret:code>"));
  EXPECT_EQ(page_ax_snapshot({list}, {}, {}, whole, typed), snapshot("Hq4Tz8Wm3K", "Hq4Tz8Wm3K"))
      << "a run without secrets";
}

// Only a typed field whose value the mask would change as a cut text is worth asking the browser
// about, each with its value's length as the page counts it, and no more than a bound of them.
TEST(AxSnapshot, AsksAboutTheFieldsWhoseValuesEndInTheHeadOfASecret) {
  const auto list = ax_node_list(nodes(R"([
    {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3","4","5","6","7","8"]},
    {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":20,"value":{"value":"ticket Hq4Tz8Wm"}},
    {"nodeId":"3","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":30,"value":{"value":"qa@shop.test"}},
    {"nodeId":"4","parentId":"1","role":{"value":"combobox"},"backendDOMNodeId":40,
     "value":{"value":"\u00e9\ud83d\ude00 Hq4Tz8"}},
    {"nodeId":"5","parentId":"1","role":{"value":"slider"},"backendDOMNodeId":50,"value":{"value":"Hq4Tz8Wm"}},
    {"nodeId":"6","parentId":"1","role":{"value":"textbox"},"value":{"value":"Hq4Tz8Wm"}},
    {"nodeId":"7","parentId":"1","ignored":true,"role":{"value":"textbox"},"backendDOMNodeId":70,
     "value":{"value":"Hq4Tz8Wm"}},
    {"nodeId":"8","parentId":"1","role":{"value":"searchbox"},"backendDOMNodeId":80,"value":{"value":"Hq4Tz"}}
  ])"));
  const api::SecretMask secrets(std::map<std::string, std::string>{{"code", "Hq4Tz8Wm3Ka7Vc5R"}});
  const auto asked = ax_fields_to_ask({AxNodeList{}, list}, secrets);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].key, (AxFieldKey{1, 20}));
  EXPECT_EQ(asked[0].value_units, 15u);
  EXPECT_EQ(asked[1].key, (AxFieldKey{1, 40}));
  EXPECT_EQ(asked[1].value_units, 10u) << "a character beyond U+FFFF counts twice";
  EXPECT_TRUE(ax_fields_to_ask({list}, {}).empty());

  json::Value many = json::Value::array();
  for (int i = 1; i <= 100; ++i) {
    many.push_back(json::Value{{"nodeId", std::to_string(i)},
                               {"role", {{"value", "textbox"}}},
                               {"backendDOMNodeId", i},
                               {"value", {{"value", "Hq4Tz8Wm"}}}});
  }
  const auto bounded = ax_fields_to_ask({ax_node_list(many)}, secrets);
  ASSERT_EQ(bounded.size(), kAxAskedFields);
  EXPECT_EQ(bounded.back().key, (AxFieldKey{0, static_cast<std::int64_t>(kAxAskedFields)}));
}

// A field cuts what is typed at its maxlength as the page reads it: a number as HTML reads one,
// above 0, on an input or a text area; what the description does not tell counts as cut.
TEST(AxSnapshot, AFieldCutsItsValueOnlyAtAMaxlengthThatTheValueReaches) {
  struct Case {
    const char* what;
    const char* described;
    std::size_t units;
    bool may_cut;
  };
  const Case cases[] = {
      {"no maxlength", R"({"node":{"localName":"input","attributes":["id","a","type","email"]}})", 12, false},
      {"as long as its maxlength", R"({"node":{"localName":"input","attributes":["maxlength","10"]}})", 10,
       true},
      {"longer than it", R"({"node":{"localName":"input","attributes":["maxlength","10"]}})", 11, true},
      {"shorter than it", R"({"node":{"localName":"input","attributes":["maxlength","10"]}})", 9, false},
      {"a text area", R"({"node":{"localName":"textarea","attributes":["maxlength","10"]}})", 10, true},
      {"a number as HTML reads it", R"({"node":{"localName":"input","attributes":["MaxLength"," +10px"]}})",
       10, true},
      {"not a number", R"({"node":{"localName":"input","attributes":["maxlength","ten"]}})", 10, false},
      {"a negative number", R"({"node":{"localName":"input","attributes":["maxlength","-10"]}})", 10, false},
      {"zero", R"({"node":{"localName":"input","attributes":["maxlength","0"]}})", 10, false},
      {"too large", R"({"node":{"localName":"input","attributes":["maxlength","99999999999"]}})", 10, false},
      {"another element", R"({"node":{"localName":"div","attributes":["maxlength","10"]}})", 10, false},
      {"no node", R"({})", 10, true},
      {"no attributes", R"({"node":{"localName":"input"}})", 10, true},
      {"a maxlength that is not a text", R"({"node":{"localName":"input","attributes":["maxlength",10]}})",
       10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ax_field_may_cut_value(parsed(c.described), c.units), c.may_cut);
  }
}

}  // namespace
}  // namespace tav::runner::page
