#include "runner/page/ax_snapshot.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tav::runner::page
