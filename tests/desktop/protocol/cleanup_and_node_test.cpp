// The cleanup report and snapshot nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_testing.h"
#include "desktop/protocol/cleaned.h"
#include "desktop/protocol/node.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::desktop::testing::decoded;
using ::tav::desktop::testing::encoded;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The time is written even when it is 0. Lists and the layout appear only if they hold something,
// and flags only if they are true, so clipboard = false leaves no trace in the text.
TEST(CleanupReport, WritesWhatTheCleanupDid) {
  EXPECT_EQ(encoded(Cleaned{}), R"({"ms":0})");
  EXPECT_EQ(encoded(Cleaned{.ms = 12}), R"({"ms":12})");
  EXPECT_EQ(encoded(Cleaned{.clipboard = false, .history = true}), R"({"history":true,"ms":0})");
  const Cleaned full{
      .ended = {"notepad.exe (42)"},
      .closed = {"Untitled - Notepad (notepad.exe)"},
      .clipboard = true,
      .history = true,
      .released = {"Shift"},
      .toggled = {"Caps Lock off"},
      .layout = "German",
      .unloaded = {"French"},
      .left = {"Ärger.exe (7) does not end"},
      .kept = {"the layout English stays"},
      .ms = 1530,
  };
  // The raw strings use the delimiter j because the text contains a closing parenthesis followed
  // by a quote, as in "(notepad.exe)", which would end a plain raw string early.
  EXPECT_EQ(
      encoded(full),
      R"j({"clipboard":true,"closed":["Untitled - Notepad (notepad.exe)"],"ended":["notepad.exe (42)"],)j"
      R"j("history":true,"kept":["the layout English stays"],"layout":"German",)j"
      R"j("left":["Ärger.exe (7) does not end"],"ms":1530,"released":["Shift"],"toggled":["Caps Lock off"],)j"
      R"j("unloaded":["French"]})j");
  // Reading back what was written gives an equal report, which checks that both directions use the
  // same member names.
  EXPECT_THAT(decoded<Cleaned>(encoded(full)), HasValue(full));
}

// No member is required, so an empty object and an empty array both read as the default report,
// and a short array fills the members from the front. The layout may be null because it is
// optional; a list may not.
TEST(CleanupReport, ReadsEveryMemberWithItsDefault) {
  EXPECT_THAT(decoded<Cleaned>("{}"), HasValue(Cleaned{}));
  EXPECT_THAT(decoded<Cleaned>("[]"), HasValue(Cleaned{}));
  EXPECT_THAT(decoded<Cleaned>(R"([["a"]])"), HasValue(Cleaned{.ended = {"a"}}));
  EXPECT_THAT(decoded<Cleaned>(R"({"layout":null,"other":[1]})"), HasValue(Cleaned{}));
  EXPECT_THAT(decoded<Cleaned>(R"({"ended":null})"),
              FailsWith("ended: invalid type: null, expected a sequence"));
  EXPECT_THAT(decoded<Cleaned>(R"({"ms":-1})"), FailsWith("ms: invalid value: integer `-1`, expected u64"));
  EXPECT_THAT(decoded<Cleaned>(R"({"ms":1.5})"),
              FailsWith("ms: invalid type: floating point `1.5`, expected u64"));
  // The report has eleven members, so a twelfth value is refused rather than skipped as an unknown
  // object member would be.
  EXPECT_THAT(decoded<Cleaned>("[[],[],false,false,[],[],null,[],[],[],0,1]"),
              FailsWith("invalid length 12, expected fewer elements in array"));
  EXPECT_THAT(decoded<Cleaned>(R"("clean")"),
              FailsWith(R"(invalid type: string "clean", expected struct Cleaned)"));
}

TEST(CleanupReport, AnUnreadableReportLeavesTheDesktopUnclean) {
  // Reading it as an empty report would pass a desktop of unknown state for a clean one.
  const auto left_of = [](std::string_view text) { return left_after_cleanup(json::parse(text).value()); };
  EXPECT_THAT(left_of(R"({"left":["the secure desktop is on the screen"],"ms":3})"),
              ElementsAre("the secure desktop is on the screen"));
  EXPECT_THAT(left_of(R"({"ms":3})"), ElementsAre());
  // The decoding error becomes an entry of its own in the list. A caller that only asks whether
  // the list is empty therefore still sees the failure.
  EXPECT_THAT(
      left_of(R"({"ended":null})"),
      ElementsAre("the cleanup report could not be read: ended: invalid type: null, expected a sequence"));
  EXPECT_THAT(left_of("null"),
              ElementsAre(StartsWith("the cleanup report could not be read: invalid type: null")));
}

// Each failure is the rest of a sentence, and the function puts "the UAC prompt " in front of it.
// New failure texts must start with a verb to read well.
TEST(CleanupReport, EachUacFailureGetsItsLine) {
  EXPECT_THAT(
      uac_failure_lines({"could not be ended: access is denied", "did not close"}),
      ElementsAre("the UAC prompt could not be ended: access is denied", "the UAC prompt did not close"));
  EXPECT_THAT(uac_failure_lines({}), ElementsAre());
}

Node leaf(std::string role) { return Node{.role = std::move(role)}; }

// Flags of a node are optional, so false and absent differ: disabled = false is written, whereas a
// false flag in the cleanup report is not. The same holds for the empty name of the application
// node. An empty list of children is left out.
TEST(SnapshotNodes, WriteOnlyWhatIsPresent) {
  Node window{.role = "window", .children = {leaf("button"), leaf("edit")}};
  const struct {
    std::string name;
    Node node;
    std::string text;
  } cases[] = {
      {"no app open", Node{.role = "application", .name = ""}, R"({"name":"","role":"application"})"},
      {"only a role", leaf("pane"), R"({"role":"pane"})"},
      {"window with two children", window,
       R"({"children":[{"role":"button"},{"role":"edit"}],"role":"window"})"},
      {"flags present", Node{.role = "checkbox", .checked = "mixed", .disabled = false, .expanded = false},
       R"({"checked":"mixed","disabled":false,"expanded":false,"role":"checkbox"})"},
      {"every member",
       Node{.role = "treeitem",
            .name = "n",
            .value = "v",
            .automation_id = "a",
            .checked = "true",
            .disabled = true,
            .expanded = true,
            .focused = true,
            .selected = true,
            .children = {leaf("text")}},
       R"({"automationId":"a","checked":"true","children":[{"role":"text"}],"disabled":true,"expanded":true,)"
       R"("focused":true,"name":"n","role":"treeitem","selected":true,"value":"v"})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // node_to_json and encode_answer must give the same text, and that text must read back as an
    // equal node.
    EXPECT_EQ(json::write_compact(node_to_json(test.node)), test.text);
    EXPECT_EQ(encoded(test.node), test.text);
    EXPECT_THAT(decoded<Node>(test.text), HasValue(test.node));
  }
}

// Only the role is required. "className" is not a member of a node and is skipped, and a null name
// or flag reads as absent. Children may mix arrays and objects, and an error inside one carries
// its index, as in children[1].
TEST(SnapshotNodes, ReadTheFormsTheRunnerAccepts) {
  EXPECT_THAT(decoded<Node>(R"(["button"])"), HasValue(leaf("button")));
  EXPECT_THAT(decoded<Node>(R"({"role":"pane","className":"X","name":null,"disabled":null})"),
              HasValue(leaf("pane")));
  EXPECT_THAT(decoded<Node>(R"({"role":"pane","children":[["edit"],{"role":"text"}]})"),
              HasValue(Node{.role = "pane", .children = {leaf("edit"), leaf("text")}}));
  EXPECT_THAT(decoded<Node>(R"({"role":"pane","children":null})"),
              FailsWith("children: invalid type: null, expected a sequence"));
  EXPECT_THAT(decoded<Node>(R"({"name":"x"})"), FailsWith("missing field `role`"));
  EXPECT_THAT(decoded<Node>(R"({"role":"pane","children":[{"role":"a"},{"name":"x"}]})"),
              FailsWith("children[1]: missing field `role`"));
  EXPECT_THAT(decoded<Node>("[]"), FailsWith("invalid length 0, expected struct Node with 10 elements"));
  EXPECT_THAT(decoded<Node>(R"(["a",null,null,null,null,null,null,null,null,[],1])"),
              FailsWith("invalid length 11, expected fewer elements in array"));
  EXPECT_THAT(decoded<Node>(R"({"role":"pane","focused":"yes"})"),
              FailsWith(R"(focused: invalid type: string "yes", expected a boolean)"));
}

// The text is built from the inside out, each round wrapping the last text as the only child of a
// new pane. A round adds an object and an array, so 60 rounds and the leaf make 2 · 60 + 1 = 121
// nested levels for the parser.
TEST(SnapshotNodes, ReadTreesUpToTheLineNestingLimit) {
  std::string text = R"({"role":"leaf"})";
  for (int level = 0; level < 60; ++level) text = R"({"role":"pane","children":[)" + text + "]}";
  Result<Node> root = decoded<Node>(text);
  ASSERT_TRUE(root.has_value()) << root.error().text();
  int depth = 0;
  // Follows the single child of each node down to the leaf. The pointer refers into root, so root
  // must outlive the walk.
  for (const Node* node = &root.value(); !node->children.empty(); node = &node->children.front()) ++depth;
  EXPECT_EQ(depth, 60);
}

}  // namespace
}  // namespace tav::desktop::protocol
