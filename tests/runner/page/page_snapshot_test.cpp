// A page's snapshot against a scripted browser that answers with the text of a large accessibility
// tree, with the heap counted while the snapshot is taken.
#include "runner/page/page_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "runner/page/ax_snapshot.h"
#include "runner/page/page_state.h"
#include "scripted_browser.h"
#include "testing/ax_tree_text.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAV_SNAPSHOT_HEAP_HOOKED 1
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
}
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_SNAPSHOT_HEAP_HOOKED 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

#if !defined(TAV_SNAPSHOT_HEAP_HOOKED)
#include <cstdlib>
#include <new>

#include "base/allocation_size.h"
#endif

namespace tav::runner::page {
namespace {

using testing::answer_with;
using testing::fail_with;
using testing::Reply;
using testing::ScriptedBrowser;

// The heap's growth while counting, over every thread.
struct SnapshotHeapCount {
  std::atomic<bool> counting{false};
  std::atomic<std::int64_t> live{0};
  std::atomic<std::int64_t> peak{0};
};
SnapshotHeapCount snapshot_heap;

bool is_counting_the_heap() { return snapshot_heap.counting.load(std::memory_order_relaxed); }

void count_snapshot_block(std::int64_t size) {
  if (!is_counting_the_heap()) return;
  const auto live = snapshot_heap.live.fetch_add(size) + size;
  auto peak = snapshot_heap.peak.load();
  while (live > peak && !snapshot_heap.peak.compare_exchange_weak(peak, live)) {
  }
}

#if defined(TAV_SNAPSHOT_HEAP_HOOKED)
// The sanitizers' allocator reports every block of the heap, and each one's size as it is freed.
void count_snapshot_malloc(const volatile void*, std::size_t size) {
  count_snapshot_block(static_cast<std::int64_t>(size));
}

void count_snapshot_free(const volatile void* block) {
  if (block == nullptr) return;
  count_snapshot_block(-static_cast<std::int64_t>(__sanitizer_get_allocated_size(block)));
}

void start_counting_the_heap() {
  static const int installed =
      __sanitizer_install_malloc_and_free_hooks(&count_snapshot_malloc, &count_snapshot_free);
  ASSERT_GT(installed, 0);
}
#else
// Elsewhere the blocks of `new` are counted (the program's replaceable `operator new` below): every
// container, text and node of the reading, though not the pipe's buffer of the answer's text.
void start_counting_the_heap() {}
#endif

// The answer's text for a table of `rows` rows of three cells.
std::string table_tree_text(int rows) {
  return testing::table_tree_text(
      rows, 3, [](int row, int cell) { return fmt::format("Article {} part {}", row, cell); });
}

std::size_t count_role(const json::Value& node, std::string_view role) {
  std::size_t count = node.value("role", "") == role ? 1 : 0;
  if (const auto children = node.find("children"); children != node.end()) {
    for (const auto& child : *children) count += count_role(child, role);
  }
  return count;
}

TEST(PageSnapshotTest, HoldsAFewTimesItsAnswersTextNotTheTreeOfIt) {
  ASSERT_NO_FATAL_FAILURE(start_counting_the_heap());
  const auto tree = std::make_shared<const std::string>(table_tree_text(300));
  ScriptedBrowser browser(
      [&tree](const std::string& method, const json::Value&, const std::string&) -> Reply {
        if (method == "Page.getFrameTree") {
          return answer_with(
              json::parse(R"({"frameTree":{"frame":{"id":"main","url":"http://a.test/"}}})").value());
        }
        if (method == "Accessibility.getFullAXTree") return Reply{json::Value(), std::nullopt, tree};
        return answer_with(json::Value::object());
      });
  const auto page = browser.page();
  snapshot_heap.live = 0;
  snapshot_heap.peak = 0;
  snapshot_heap.counting = true;
  auto snapshot = browser.run(page_snapshot(page));
  snapshot_heap.counting = false;
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(count_role(snapshot.value(), "row"), 300u);
  EXPECT_EQ(count_role(snapshot.value(), "cell"), 900u);
  // Read whole as a value, the answer took about 25 bytes of heap for each byte of its text.
  const auto peak = static_cast<std::size_t>(snapshot_heap.peak.load());
  EXPECT_LE(peak, 4 * tree->size()) << "peak " << peak << " bytes for an answer of " << tree->size();
}

// A page of a table of `rows` rows of one cell, as the browser lists its nodes.
json::Value table_nodes(int rows) {
  json::Value list = json::Value::array();
  json::Value row_ids = json::Value::array();
  for (int row = 0; row < rows; ++row) row_ids.push_back(fmt::format("r{}", row));
  list.push_back(json::Value{{"nodeId", "1"}, {"role", {{"value", "RootWebArea"}}}, {"childIds", {"2"}}});
  list.push_back(
      json::Value{{"nodeId", "2"}, {"parentId", "1"}, {"role", {{"value", "table"}}}, {"childIds", row_ids}});
  for (int row = 0; row < rows; ++row) {
    const auto id = fmt::format("r{}", row);
    list.push_back(json::Value{
        {"nodeId", id}, {"parentId", "2"}, {"role", {{"value", "row"}}}, {"childIds", {id + "c"}}});
    list.push_back(json::Value{{"nodeId", id + "c"},
                               {"parentId", id},
                               {"role", {{"value", "cell"}}},
                               {"name", {{"value", fmt::format("Article {}", row)}}}});
  }
  return list;
}

// The browser's answer to the measure of a document: its elements, the length of its text, and
// whether an element in it may take its name from a label elsewhere.
json::Value document_measure(int elements, int text, bool labelled) {
  json::Value value{{"elements", elements}, {"text", text}, {"labelled", labelled}};
  return json::Value{{"result", {{"type", "object"}, {"value", std::move(value)}}}};
}

// A field past the budget of a table of `table_nodes`, named by a label at the table's top whose
// two texts are the halves of the page's secret: the name holds it whole, the texts a piece each.
json::Value labelled_field() {
  return json::parse(R"({"nodeId":"field","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":902,
    "name":{"type":"computedString","value":"Zq7Wm2XkP4vR9sT1","sources":[{"type":"relatedElement",
      "attribute":"aria-labelledby","attributeValue":{"type":"idrefList","value":"label",
      "relatedNodes":[{"backendDOMNodeId":901}]}}]}})")
      .value();
}

json::Value labelled_table_nodes(int rows) {
  json::Value list = table_nodes(rows);
  list[0]["childIds"] = json::Value::array({"label", "2", "field"});
  list.push_back(json::parse(R"({"nodeId":"label","parentId":"1","role":{"value":"generic"},
    "backendDOMNodeId":901,"childIds":["label.1","label.2"]})")
                     .value());
  list.push_back(json::parse(R"({"nodeId":"label.1","parentId":"label","role":{"value":"StaticText"},
    "name":{"value":"Zq7Wm2Xk"}})")
                     .value());
  list.push_back(json::parse(R"({"nodeId":"label.2","parentId":"label","role":{"value":"StaticText"},
    "name":{"value":"P4vR9sT1"}})")
                     .value());
  list.push_back(labelled_field());
  return list;
}

// What the browser says of a document's elements that may take their names from labels: it names
// each (the field of `labelled_field`), finds more than a reading asks for, or fails to name them.
enum class Labelled { Named, TooMany, Unnamed };

// A browser that lists `list`'s nodes whole, from their root, and by their parents; it measures the
// document as `measure` says (null: the measure fails), fails each read of children when told, and
// answers for the labelled elements as `labelled` says.
ScriptedBrowser::Answer tree_of_nodes(const json::Value& list,
                                      const std::map<std::string, json::Value>& by_id,
                                      const json::Value& measure, bool children_fail,
                                      Labelled labelled = Labelled::Named) {
  return [&list, &by_id, measure, children_fail, labelled](
             const std::string& method, const json::Value& params, const std::string&) -> Reply {
    if (method == "Page.getFrameTree") {
      return answer_with(
          json::parse(R"({"frameTree":{"frame":{"id":"main","url":"http://a.test/"}}})").value());
    }
    if (method == "Page.createIsolatedWorld") return answer_with(json::Value{{"executionContextId", 7}});
    if (method == "Runtime.evaluate" && !params.value("returnByValue", false)) {
      // The labelled elements, as handles.
      if (labelled == Labelled::TooMany)
        return answer_with(
            json::parse(R"({"result":{"type":"object","subtype":"null","value":null}})").value());
      return answer_with(
          json::parse(R"({"result":{"type":"object","subtype":"array","objectId":"labelled"}})").value());
    }
    if (method == "Runtime.getProperties" && params.value("objectId", "") == "labelled") {
      return answer_with(json::parse(R"({"result":[
        {"name":"0","value":{"type":"object","subtype":"node","objectId":"field"}},
        {"name":"length","value":{"type":"number","value":1}}]})")
                             .value());
    }
    if (method == "Accessibility.getPartialAXTree") {
      if (labelled == Labelled::Unnamed || params.value("objectId", "") != "field")
        return fail_with("No node with given id found");
      return answer_with(json::Value{{"nodes", json::Value::array({labelled_field()})}});
    }
    if (method == "Runtime.evaluate") {
      if (measure.is_null()) return fail_with("Execution context was destroyed.");
      return answer_with(measure);
    }
    if (method == "Accessibility.getFullAXTree") return answer_with(json::Value{{"nodes", list}});
    if (method == "Accessibility.getRootAXNode") return answer_with(json::Value{{"node", list[0]}});
    if (method == "Accessibility.getChildAXNodes") {
      if (children_fail) return fail_with("No node with given id found");
      json::Value children = json::Value::array();
      for (const auto& id : by_id.at(params.value("id", ""))["childIds"])
        children.push_back(by_id.at(id.get<std::string>()));
      return answer_with(json::Value{{"nodes", std::move(children)}});
    }
    return answer_with(json::Value::object());
  };
}

std::map<std::string, json::Value> nodes_by_id(const json::Value& list) {
  std::map<std::string, json::Value> by_id;
  for (const auto& node : list) by_id[node["nodeId"].get<std::string>()] = node;
  return by_id;
}

std::size_t count_command(const ScriptedBrowser& browser, std::string_view method) {
  const auto commands = browser.commands();
  return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), "S " + std::string(method)));
}

Page page_with_secret(const ScriptedBrowser& browser, const std::string& name = "pw",
                      const std::string& value = "Zq7Wm2XkP4vR9sT1") {
  auto page = browser.page();
  page.state = new_page_state(0, std::nullopt, nullptr,
                              api::SecretMask(std::map<std::string, std::string>{{name, value}}));
  return page;
}

// A snapshot reads the tree of a large document from its root down, as far as the snapshot keeps
// it; the tree is read whole when the document is small (the browser makes it faster than the calls
// of a reading: a site map of 14,000 elements is such a document), when it is large by its text
// alone and has more elements than its share of calls (a reading would give way before it ended),
// when that reading fails, and in a run with secrets when an element may take its name from a label
// anywhere on the page (the mask of a kept text needs every name computed from it) when the browser
// cannot name those elements beside the reading, or finds more of them than a few hundred, and when
// the document cannot be measured. Each way gives the snapshot of the whole tree: a label at the top
// of a table holds the halves of a secret that only the name of a field past the budget holds whole,
// and the reading from the root down masks them too.
TEST(PageSnapshotTest, ReadsTheTreeOfALargeDocumentFromItsRootDownAndElseWhole) {
  const json::Value plain = table_nodes(6000);
  const json::Value labelled = labelled_table_nodes(6000);
  const auto plain_by_id = nodes_by_id(plain);
  const auto labelled_by_id = nodes_by_id(labelled);
  struct Case {
    const char* what;
    json::Value measure;  // null: the measure fails
    bool children_fail;
    bool secrets;
    bool from_root;  // whether a reading from the root down is begun
    bool whole;
    Labelled names = Labelled::Named;
    bool labels = false;  // the page of `labelled_table_nodes`
  };
  const Case cases[] = {
      {"a large document", document_measure(42'000, 500'000, true), false, false, true, false},
      {"a document that cannot be measured", json::Value(), false, false, true, false},
      {"a small document", document_measure(900, 30'000, true), false, false, false, true},
      {"a site map's size", document_measure(14'000, 160'000, false), false, false, false, true},
      {"a long text beside many elements", document_measure(3'300, 270'000, false), false, false, false,
       true},
      {"a long text beside few elements", document_measure(300, 270'000, false), false, false, true, true},
      {"a read of children fails", document_measure(42'000, 500'000, true), true, false, true, true},
      {"a run with secrets, no name from a label", document_measure(42'000, 500'000, false), false, true,
       true, false},
      {"a run with secrets, names from labels", document_measure(42'000, 500'000, true), false, true, true,
       false, Labelled::Named, true},
      {"a run with secrets, more names from labels than are asked for",
       document_measure(42'000, 500'000, true), false, true, false, true, Labelled::TooMany, true},
      {"a run with secrets, names from labels that the browser does not give",
       document_measure(42'000, 500'000, true), false, true, false, true, Labelled::Unnamed, true},
      {"a run with secrets, names from labels, a read of children fails",
       document_measure(42'000, 500'000, true), true, true, true, true, Labelled::Named, true},
      {"a run with secrets, not measured", json::Value(), false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value& list = c.labels ? labelled : plain;
    ScriptedBrowser browser(
        tree_of_nodes(list, c.labels ? labelled_by_id : plain_by_id, c.measure, c.children_fail, c.names));
    const auto page = c.secrets ? page_with_secret(browser) : browser.page();
    const auto snapshot = browser.run(page_snapshot(page));
    ASSERT_TRUE(snapshot.has_value());
    const json::Value whole = page_ax_snapshot({list}, {}, page.state->secrets());
    EXPECT_EQ(snapshot.value(), whole);
    EXPECT_EQ(count_command(browser, "Accessibility.getRootAXNode"), c.from_root ? 1u : 0u);
    EXPECT_EQ(count_command(browser, "Accessibility.getFullAXTree"), c.whole ? 1u : 0u);
    // From the root down, the rows past the snapshot's budget are never opened.
    if (!c.whole) {
      EXPECT_LT(count_command(browser, "Accessibility.getChildAXNodes"), kAxSnapshotNodes / 2 + 300);
    }
    if (c.labels) {
      const std::string text = json::write_compact(whole);
      EXPECT_EQ(text.find("Zq7Wm2Xk"), std::string::npos) << text.substr(0, 300);
      EXPECT_EQ(text.find("P4vR9sT1"), std::string::npos) << text.substr(0, 300);
      EXPECT_EQ(count_command(browser, "Accessibility.getPartialAXTree"),
                c.names == Labelled::TooMany ? 0u : 1u);
    } else {
      EXPECT_EQ(count_command(browser, "Accessibility.getPartialAXTree"), 0u);
    }
  }
}

// A page whose nodes nearly all dissolve costs a reading a call for each of them: 6,000 entries,
// each three unnamed containers around its text. Once the reading's calls pass a share of the
// document's size (here a sixth of its 30,000 elements), the rest is read whole, where the reading
// went on to 15,000 calls.
TEST(PageSnapshotTest, AReadingWhoseCallsPassAShareOfTheDocumentGivesWayToTheWholeTree) {
  json::Value list = json::Value::array();
  json::Value entries = json::Value::array();
  for (int entry = 0; entry < 6000; ++entry) entries.push_back(fmt::format("e{}", entry));
  list.push_back(json::Value{{"nodeId", "1"}, {"role", {{"value", "RootWebArea"}}}, {"childIds", entries}});
  for (int entry = 0; entry < 6000; ++entry) {
    std::string parent = "1";
    for (int level = 0; level < 3; ++level) {
      const auto id = level == 0 ? fmt::format("e{}", entry) : fmt::format("e{}.{}", entry, level);
      const auto child = level < 2 ? fmt::format("e{}.{}", entry, level + 1) : fmt::format("e{}.t", entry);
      list.push_back(json::Value{
          {"nodeId", id}, {"parentId", parent}, {"role", {{"value", "generic"}}}, {"childIds", {child}}});
      parent = id;
    }
    list.push_back(json::Value{{"nodeId", fmt::format("e{}.t", entry)},
                               {"parentId", parent},
                               {"role", {{"value", "StaticText"}}},
                               {"name", {{"value", fmt::format("Entry {}", entry)}}}});
  }
  const auto by_id = nodes_by_id(list);
  ScriptedBrowser browser(tree_of_nodes(list, by_id, document_measure(30'000, 60'000, false), false));
  const auto snapshot = browser.run(page_snapshot(browser.page()));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot.value(), page_ax_snapshot({list}, {}));
  EXPECT_EQ(count_command(browser, "Accessibility.getFullAXTree"), 1u);
  const std::size_t share = (30'000 + 60'000 / 100) / 6;
  EXPECT_LE(count_command(browser, "Accessibility.getChildAXNodes"), share + 200);
}

// Only a field whose maxlength its value reaches can have cut it: the browser describes each field
// whose value ends with a secret's head, and a field that it describes as one without such a bound
// shows its value. One whose description fails is masked as it always was; without secrets the
// browser is asked nothing.
TEST(PageSnapshotTest, AsksTheBrowserWhichFieldsCanHaveCutTheirValues) {
  ScriptedBrowser browser([](const std::string& method, const json::Value& params,
                             const std::string&) -> Reply {
    if (method == "Page.getFrameTree") {
      return answer_with(
          json::parse(R"({"frameTree":{"frame":{"id":"main","url":"http://a.test/"}}})").value());
    }
    if (method == "Accessibility.getFullAXTree") {
      return answer_with(json::parse(R"({"nodes":[
        {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2","3","4"]},
        {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":11,"value":{"value":"ticket Hq4Tz8Wm"}},
        {"nodeId":"3","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":12,"value":{"value":"Hq4Tz8Wm"}},
        {"nodeId":"4","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":13,"value":{"value":"order Hq4Tz8Wm"}}
      ]})")
                             .value());
    }
    if (method == "DOM.describeNode") {
      const auto id = params.value("backendNodeId", 0);
      if (id == 11)
        return answer_with(json::parse(R"({"node":{"localName":"input","attributes":["id","a"]}})").value());
      if (id == 12)
        return answer_with(
            json::parse(R"({"node":{"localName":"input","attributes":["maxlength","8"]}})").value());
      return fail_with("No node with given id found");
    }
    return answer_with(json::Value::object());
  });
  const auto described = [&browser] {
    std::size_t count = 0;
    for (const auto& command : browser.commands()) count += command == "S DOM.describeNode" ? 1 : 0;
    return count;
  };
  const auto snapshot = [](const char* first, const char* second, const char* third) {
    return json::Value{
        {"role", "RootWebArea"},
        {"children", json::Value::array({json::Value{{"role", "textbox"}, {"value", first}},
                                         json::Value{{"role", "textbox"}, {"value", second}},
                                         json::Value{{"role", "textbox"}, {"value", third}}})}};
  };
  const Page secret_page = page_with_secret(browser, "code", "Hq4Tz8Wm3Ka7Vc5R");
  auto masked = browser.run(page_snapshot(secret_page));
  ASSERT_TRUE(masked.has_value()) << masked.error().message();
  EXPECT_EQ(masked.value(), snapshot("ticket Hq4Tz8Wm", "<secret:code>", "order <secret:code>"));
  EXPECT_EQ(described(), 3u);

  browser.forget_commands();
  auto plain = browser.run(page_snapshot(browser.page()));
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain.value(), snapshot("ticket Hq4Tz8Wm", "Hq4Tz8Wm", "order Hq4Tz8Wm"));
  EXPECT_EQ(described(), 0u);
}

// A page that held the snapshot's reads past the snapshot's own bound (a page busy with its own
// script) gets no more time for its fields' descriptions: the fields count as ones that may have cut
// their values, where the descriptions waited up to a bound of their own after the tree.
TEST(PageSnapshotTest, DescribesTheFieldsOnlyWithinTheSnapshotsOwnBound) {
  ScriptedBrowser browser([](const std::string& method, const json::Value&, const std::string&) -> Reply {
    if (method == "Page.getFrameTree") {
      return answer_with(
          json::parse(R"({"frameTree":{"frame":{"id":"main","url":"http://a.test/"}}})").value());
    }
    if (method == "Accessibility.getFullAXTree") {
      // The page's script holds its thread past the bound before the tree comes.
      std::this_thread::sleep_for(kSnapshotReadBound + std::chrono::milliseconds(200));
      return answer_with(json::parse(R"({"nodes":[
        {"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2"]},
        {"nodeId":"2","parentId":"1","role":{"value":"textbox"},"backendDOMNodeId":11,"value":{"value":"ticket Hq4Tz8Wm"}}
      ]})")
                             .value());
    }
    if (method == "DOM.describeNode") {
      return answer_with(json::parse(R"({"node":{"localName":"input","attributes":["id","a"]}})").value());
    }
    return answer_with(json::Value::object());
  });
  const Page secret_page = page_with_secret(browser, "code", "Hq4Tz8Wm3Ka7Vc5R");
  auto masked = browser.run(page_snapshot(secret_page));
  ASSERT_TRUE(masked.has_value()) << masked.error().message();
  const json::Value field{{"role", "textbox"}, {"value", "ticket <secret:code>"}};
  EXPECT_EQ(masked.value(),
            (json::Value{{"role", "RootWebArea"}, {"children", json::Value::array({field})}}));
  EXPECT_EQ(count_command(browser, "DOM.describeNode"), 0u);
}

}  // namespace
}  // namespace tav::runner::page

#if !defined(TAV_SNAPSHOT_HEAP_HOOKED)
// The program's `new` and `delete`, which count each block while a test counts the heap. The other
// forms (arrays, no-throw) come to these; the aligned ones keep their own heap, uncounted.
void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (tav::runner::page::is_counting_the_heap())
    tav::runner::page::count_snapshot_block(static_cast<std::int64_t>(tav::allocation_size(block)));
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  if (tav::runner::page::is_counting_the_heap())
    tav::runner::page::count_snapshot_block(-static_cast<std::int64_t>(tav::allocation_size(block)));
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
#endif
