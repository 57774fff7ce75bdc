// The frame tree, isolated worlds and page-function calls, against a scripted browser.
#include "runner/page/frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/page/page_functions.h"
#include "scripted_browser.h"
#include "testing/json_members.h"

namespace tav::runner::page {
namespace {

using tav::testing::member_at;
using testing::answer_with;
using ::testing::ElementsAre;
using testing::fail_with;
using testing::Reply;
using testing::ScriptedBrowser;

// Builds one node in the shape of a Page.getFrameTree reply. The root has no parentId and a leaf
// has no childFrames; both keys are left out, not sent as null or as an empty list.
json::Value frame_node(std::string id, std::string url, std::optional<std::string> parent,
                       std::vector<json::Value> children = {}) {
  json::Value frame{{"id", std::move(id)}, {"url", std::move(url)}};
  if (parent) frame["parentId"] = *parent;
  json::Value node{{"frame", std::move(frame)}};
  if (!children.empty()) node["childFrames"] = std::move(children);
  return node;
}

// Reduces records to their ids, so that a test can check the order of a tree without spelling out
// whole records.
std::vector<std::string> ids(const std::vector<FrameRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.id);
  return out;
}

// A page with four child frames of the main frame: "f1" and "f2" described by their owners in the
// reverse of the tree's order, "f3" out of process (its own target "C3" holds it and its child "f5"),
// and "f4" whose owner cannot be found and whose document the host guard refused.
Reply busy_page(const std::string& method, const json::Value& params, const std::string& session) {
  // The two sessions give different trees, and f3 is in both: as a leaf with a stale URL here, and
  // as the root of the tree that C3 reports below.
  if (method == "Page.getFrameTree" && session == "S") {
    return answer_with({{"frameTree", frame_node("main", "http://a.test/p?q#f", std::nullopt,
                                                 {frame_node("f1", "http://a.test/one", "main"),
                                                  frame_node("f2", "http://a.test/two#x?y", "main"),
                                                  frame_node("f3", "http://b.test/stale", "main"),
                                                  frame_node("f4", "about:blank", "main")})}});
  }
  if (method == "Page.getFrameTree" && session == "C3") {
    return answer_with({{"frameTree", frame_node("f3", "http://b.test/oop?z", "main",
                                                 {frame_node("f5", "http://b.test/inner", "f3")})}});
  }
  if (method == "DOM.getFrameOwner") {
    const auto frame = params.value("frameId", "");
    // With no owner node, f4 gets no backend node id, title, name or rank. That makes it the
    // undescribed sibling of this page.
    if (frame == "f4") return fail_with("Frame with the given id was not found.");
    // The node id comes from the last digit of the frame id, so f1 gives 11 and f5 gives 15.
    // DOM.resolveNode then turns 11 into the handle "o11", which is the key of the table below.
    return answer_with({{"backendNodeId", 10 + (frame.back() - '0')}});
  }
  if (method == "Page.createIsolatedWorld")
    return answer_with({{"executionContextId", session == "S" ? 1 : 3}});
  if (method == "DOM.resolveNode") {
    return answer_with({{"object", {{"objectId", "o" + std::to_string(params.value("backendNodeId", 0))}}}});
  }
  if (method == "Runtime.callFunctionOn") {
    EXPECT_EQ(params.value("functionDeclaration", ""), page_functions::kDescribeFrameOwners);
    // The rank is what reorders siblings: f2 has 0, f1 has 1 and f3 has 2, so f2 goes ahead of f1
    // although the tree names f1 first. The padded and blank titles are there to show that titles
    // are trimmed.
    const std::map<std::string, json::Value> described = {
        {"o11", {{"title", "  Second "}, {"name", ""}, {"rank", 1}}},
        {"o12", {{"title", " "}, {"name", "pay"}, {"rank", 0}}},
        {"o13", {{"title", ""}, {"name", ""}, {"rank", 2}}},
        {"o15", {{"title", "inner"}, {"name", "x"}, {"rank", 0}}},
    };
    json::Value items = json::Value::array();
    // One call may describe several owners, and the reply lists them in the order of the
    // arguments. A handle that is not in the table makes at() throw.
    for (const auto& argument : member_at(params, "/arguments"))
      items.push_back(described.at(argument.value("objectId", "")));
    return answer_with({{"result", {{"type", "object"}, {"value", items}}}});
  }
  // Other commands, such as Runtime.releaseObjectGroup, succeed with an empty result.
  return answer_with(json::Value::object());
}

TEST(FrameTreeTest, ListsEveryFrameDepthFirstInDocumentOrderWithTheirOwnersAndSessions) {
  ScriptedBrowser browser(busy_page);
  const auto page = browser.page();
  {
    // The block ends the life of `book` before load_frame_tree works on the same state.
    auto book = page.state->frames();
    book->child_targets.emplace("f3", "C3");
    book->blocked_frames.emplace("f4", BlockedFrame{"evil.test", "http://evil.test/x?y"});
    book->frame_generation = 7;
  }
  const auto tree = browser.run(load_frame_tree(page, 7));
  EXPECT_EQ(tree.generation, 7u);
  // Siblings follow their rank, and a frame's children come straight after it: f5 stands behind
  // its parent f3 and ahead of f4, which is a sibling of f3.
  ASSERT_THAT(ids(tree.frames), ElementsAre("main", "f2", "f1", "f3", "f5", "f4"));
  const auto& frames = tree.frames;
  // The final flag is true for main and f3, the roots of the trees that the two sessions report.
  // The text before the host is the label: the title, else the name, else the URL, but empty for
  // the main frame.
  EXPECT_EQ(frames[0], (FrameRecord{"main", "S", std::nullopt, 0, std::nullopt, "", "", "http://a.test/p", "",
                                    std::nullopt, true}));
  // The title " " trims to nothing, so the label falls back to the name "pay". The URL is cut at
  // its "#", which also drops the "?y" behind it.
  EXPECT_EQ(frames[1], (FrameRecord{"f2", "S", "main", 1, 12, "", "pay", "http://a.test/two", "pay",
                                    std::nullopt, false}));
  EXPECT_EQ(frames[2], (FrameRecord{"f1", "S", "main", 1, 11, "Second", "", "http://a.test/one", "Second",
                                    std::nullopt, false}));
  // Reported by both sessions: the child target's report wins.
  EXPECT_EQ(frames[3], (FrameRecord{"f3", "C3", "main", 1, 13, "", "", "http://b.test/oop",
                                    "http://b.test/oop", std::nullopt, true}));
  // Depth counts from the main frame across sessions: f5 is one step below the root in C3's own
  // tree, yet has depth 2 here. Its rank of 0 does not move it ahead of f2 or f1, as ranks order
  // the children of one parent.
  EXPECT_EQ(frames[4], (FrameRecord{"f5", "C3", "f3", 2, 15, "inner", "x", "http://b.test/inner", "inner",
                                    std::nullopt, false}));
  // Undescribed siblings come last; a refused document shows the refused URL.
  EXPECT_EQ(frames[5], (FrameRecord{"f4", "S", "main", 1, std::nullopt, "", "", "http://evil.test/x",
                                    "http://evil.test/x", "evil.test", false}));
  // The live list keeps the order of the full one and leaves out f4, whose document was refused.
  EXPECT_THAT(ids(tree.live_frames), ElementsAre("main", "f2", "f1", "f3", "f5"));

  const auto sent = browser.commands();
  // Handles are released once for a session, not once for a frame: S resolved several owners and
  // still sends a single release.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "S Runtime.releaseObjectGroup"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "C3 Runtime.releaseObjectGroup"), 1);
  // The worlds made for describing the owners stay for later calls.
  EXPECT_EQ(page.state->frames()->worlds.size(), 2u);
}

// Every command fails here, yet the load gives a usable tree and no error. The record of the main
// frame is built without the browser's help, so its URL is empty.
TEST(FrameTreeTest, APageWhoseTreeCannotBeReadIsItsMainFrameAlone) {
  ScriptedBrowser browser(
      [](const std::string&, const json::Value&, const std::string&) { return fail_with("Target closed"); });
  const auto tree = browser.run(load_frame_tree(browser.page(), 3));
  const FrameRecord main{"main", "S", std::nullopt, 0, std::nullopt, "", "", "", "", std::nullopt, true};
  EXPECT_THAT(tree.frames, ElementsAre(main));
  EXPECT_THAT(tree.live_frames, ElementsAre(main));
}

// `count` undescribed child frames of the main frame, each with a child of its own.
ScriptedBrowser::Answer many_frames(int count) {
  return [count](const std::string& method, const json::Value&, const std::string&) {
    // The owner lookups fail too, so no frame has a rank and the siblings keep the order of the
    // tree: c0, c0x, c1, c1x and so on.
    if (method != "Page.getFrameTree") return fail_with("No frame with given id found");
    std::vector<json::Value> children;
    for (int at = 0; at < count; ++at) {
      const auto id = "c" + std::to_string(at);
      children.push_back(
          frame_node(id, "http://a.test/" + id, "main", {frame_node(id + "x", "http://a.test/x", id)}));
    }
    return answer_with(
        {{"frameTree", frame_node("main", "http://a.test/", std::nullopt, std::move(children))}});
  };
}

TEST(FrameTreeTest, SelectorsSearchOnlyTheFirstFramesOfABusyPage) {
  ScriptedBrowser browser(many_frames(20));
  const auto page = browser.page();
  page.state->frames()->blocked_frames.emplace("c0x", BlockedFrame{"evil.test", "http://evil.test/"});
  const auto tree = browser.run(load_frame_tree(page, 0));
  // The main frame, 20 children and 20 grandchildren make 41. The limit on searchable frames does
  // not shorten this list.
  EXPECT_EQ(tree.frames.size(), 41u);
  ASSERT_EQ(tree.live_frames.size(), kMaxSearchableFrames);
  EXPECT_EQ(tree.live_frames[1].id, "c0");
  EXPECT_EQ(tree.live_frames[2].id, "c1");  // the blocked one is skipped, not counted
  // The main frame and c0 are two, and c1 to c15 with their children are thirty more, so c15x is
  // the 32nd live frame. Had the blocked c0x used up a place, the list would have ended at c15.
  EXPECT_EQ(tree.live_frames.back().id, "c15x");
}

TEST(FrameTreeTest, TheCacheServesOneGenerationAndForcedReadsReplaceIt) {
  ScriptedBrowser browser(many_frames(1));
  const auto page = browser.page();
  const auto first = browser.run(cached_frame_tree(page, false));
  const auto again = browser.run(cached_frame_tree(page, false));
  // This compares identity and not content: further down, a forced read of an unchanged page at
  // the same generation must differ from the one before it.
  EXPECT_EQ(first, again);
  // Counts the tree reads sent so far. The page has one session, so a load sends exactly one.
  const auto reads = [&] {
    const auto sent = browser.commands();
    return std::count(sent.begin(), sent.end(), "S Page.getFrameTree");
  };
  EXPECT_EQ(reads(), 1);

  // A new generation makes the cached tree stale, so the next call reads again without being
  // forced.
  page.state->frames()->frame_generation = 1;
  const auto moved = browser.run(cached_frame_tree(page, false));
  EXPECT_NE(moved, first);
  EXPECT_EQ(moved->generation, 1u);
  const auto forced = browser.run(cached_frame_tree(page, true));
  EXPECT_NE(forced, moved);
  // The forced read has also replaced the cached tree, so an unforced call now gets that one and
  // sends nothing.
  EXPECT_EQ(browser.run(cached_frame_tree(page, false)), forced);
  // The three reads are the first one, the one after the generation changed and the forced one.
  EXPECT_EQ(reads(), 3);
}

TEST(FrameTreeTest, CyclesAndRepeatedChildrenListEachFrameOnce) {
  ScriptedBrowser browser([](const std::string& method, const json::Value&, const std::string& session) {
    if (method != "Page.getFrameTree") return fail_with("No frame with given id found");
    // The child target claims that the main frame is a child of its own frame.
    if (session == "C") {
      // Two traps in one reply: "a" has its own parent as a child, and also itself. Following
      // either without remembering the frames already listed would repeat them without end.
      return answer_with(
          {{"frameTree", frame_node("a", "http://a.test/a", "main",
                                    {frame_node("main", "x", "a"), frame_node("a", "y", "a")})}});
    }
    return answer_with({{"frameTree", frame_node("main", "http://a.test/", std::nullopt,
                                                 {frame_node("a", "http://a.test/a", "main")})}});
  });
  const auto page = browser.page();
  page.state->frames()->child_targets.emplace("a", "C");
  const auto tree = browser.run(load_frame_tree(page, 0));
  // The first place where a frame is met counts, so main stays the root and "a" its child.
  EXPECT_THAT(ids(tree.frames), ElementsAre("main", "a"));
}

TEST(FrameNamesTest, UrlsLoseTheirQueryAndFragment) {
  // The cut is at whichever of "?" and "#" comes first, so "p#f?q" loses both parts. A URL that is
  // nothing but a fragment becomes empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://a.test/p?q=1#f", "http://a.test/p"},
      {"http://a.test/p#f?q", "http://a.test/p"},
      {"#only", ""},
      {"http://a.test/p", "http://a.test/p"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(url_without_query(url), expected) << url;
}

TEST(FrameNamesTest, ANameMatchesTitleNameOrUrlButNeverTheMainFrame) {
  FrameRecord child{"f", "S", "main", 1, std::nullopt, "Payment Form", "pay", "http://a.test/checkout", "x"};
  // This URL contains "pay", so a main frame compared like other frames would match that case.
  FrameRecord main{"main", "S", std::nullopt, 0, std::nullopt, "", "", "http://a.test/payment", ""};
  // The wanted name is trimmed and compared without regard to case, and part of a URL is enough,
  // as with "checkout". An empty name matches a child that has some text of its own.
  const struct {
    std::string_view name;
    bool child;
  } cases[] = {
      {"  PAYMENT form ", true}, {"pay", true}, {"checkout", true}, {"", true}, {"cart", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_matches(child, c.name), c.child);
    EXPECT_FALSE(frame_matches(main, c.name));
  }
  // With title, name and URL all empty there is nothing to match, and even the empty name fails.
  child.title = child.name = child.url = "";
  EXPECT_FALSE(frame_matches(child, ""));
  // Full Unicode lower-casing on both sides.
  child.title = "ÉTAPE";
  EXPECT_TRUE(frame_matches(child, "étape"));
}

TEST(FrameNamesTest, ASubtreeIsARecordAndTheDeeperRecordsAfterIt) {
  std::vector<FrameRecord> records(6);
  // Record 1 is followed by two records of depth 2 and then by one of depth 1, which ends its
  // subtree: 1, 2 and 3 belong to it, so the size is 3.
  const std::size_t depths[] = {0, 1, 2, 2, 1, 2};
  for (std::size_t at = 0; at < records.size(); ++at) records[at].depth = depths[at];
  EXPECT_EQ(frame_subtree(records, 0).size(), 6u);
  EXPECT_EQ(frame_subtree(records, 1).size(), 3u);
  EXPECT_EQ(frame_subtree(records, 3).size(), 1u);
  // The result is a view into the caller's vector and not a copy, so it must not outlive
  // `records`.
  EXPECT_EQ(frame_subtree(records, 4).data(), &records[4]);
  EXPECT_EQ(frame_subtree(records, 4).size(), 2u);
  // An index equal to the size is allowed and gives an empty view.
  EXPECT_TRUE(frame_subtree(records, 6).empty());
}

TEST(FrameErrorTest, OnlyMessagesOfThingsThatWentAwayAreGone) {
  // The match is on parts of the text and respects case: "Target closed" counts as gone, "target
  // closed" does not.
  const std::pair<std::string_view, bool> cases[] = {
      {"Execution context was destroyed.", true},
      {"Cannot find context with specified id", true},
      {"No frame for given id found", true},
      {"Frame with the given id was not found.", true},
      {"Session with given id not found.", true},
      {"Could not find node with given id", true},
      {"No node with given id found", true},
      {"Node does not belong to the document", true},
      {"Cannot find object with id", true},
      {"Inspected target navigated or closed", true},
      {"Target closed", true},
      {"Frame not found", true},
      {"target closed", false},
      {"CONTEXT gone", false},
      {"Invalid parameters", false},
  };
  for (const auto& [message, gone] : cases) {
    SCOPED_TRACE(message);
    const auto error = cdp::CdpError::protocol("Runtime.evaluate", std::string(message));
    EXPECT_EQ(is_gone_error(error), gone);
    const auto converted = frames_error(error);
    EXPECT_EQ(converted.kind(), gone ? FrameError::Kind::CommandGone : FrameError::Kind::Failed);
    // Gone, whichever answer the browser gave, is one text.
    EXPECT_EQ(frame_gone_error(converted).message(),
              gone ? std::string("browser: the frame went away")
                   : "browser: Runtime.evaluate: " + std::string(message));
  }
  // A closed connection is a failure of the browser and not of one frame, so it is not gone and
  // keeps its own message.
  EXPECT_FALSE(is_gone_error(cdp::CdpError::closed()));
  EXPECT_EQ(frame_gone_error(frames_error(cdp::CdpError::closed())),
            api::StepError::error("browser: browser connection closed"));
  EXPECT_EQ(frame_gone_error(FrameError::vanished()), api::StepError::error("browser: the frame went away"));
}

// The first line is cut from the rest before the run's mask sees the result: a secret of two lines
// left its first line in the clear. That line is masked as a cut text; one that ends whole as such.
TEST(FrameErrorTest, AnExceptionIsTheFirstLineOfItsDescription) {
  Page page;
  page.state = std::make_shared<PageState>(
      0, std::nullopt, nullptr,
      api::SecretMask(std::map<std::string, std::string>{{"key", "Zq7Km8Qz\nT5mC5uD9"}}));
  // The description goes before the text, even when it is empty, and "exception" stands in when
  // neither is there. A "\r" before the line break is cut as well.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"j({"exception":{"description":"TypeError: x is null\r\n    at f (a.js:1)"},"text":"Uncaught"})j",
       "TypeError: x is null"},
      {R"({"exception":{"value":3},"text":"Uncaught\nmore"})", "Uncaught"},
      {R"({"exception":{"description":""},"text":"Uncaught"})", ""},
      {R"({})", "exception"},
      {R"j({"exception":{"description":"Error: Zq7Wm2Xk\nP4vR9sT1\n    at f (a.js:1)"}})j",
       "Error: <secret:key>"},
      {R"({"exception":{"description":"Error: Zq7Wm2Xk"}})", "Error: Zq7Wm2Xk"},
  };
  for (const auto& [details, expected] : cases) {
    EXPECT_EQ(exception_text(json::parse(details).value(), page), expected) << details;
  }
}

class WorldTest : public ::testing::Test {
 protected:
  // Answers "Runtime.evaluate" from `evaluations` in turn (a gone failure when it says "gone"), and
  // "Page.createIsolatedWorld" with the next context id.
  ScriptedBrowser browser_{[this](const std::string& method, const json::Value& params, const std::string&) {
    if (method == "Page.createIsolatedWorld") {
      EXPECT_EQ(params, (json::Value{{"frameId", "main"}, {"worldName", "tavolin"}}));
      // A number, but not an integer, so it cannot serve as a context id.
      if (no_context_) return answer_with({{"executionContextId", 1.5}});
      // A new world gets a new number, starting at 1, so contexts_seen_ shows which world an
      // evaluation ran in.
      return answer_with({{"executionContextId", ++contexts_}});
    }
    if (method == "Runtime.evaluate") {
      // Noted before the outcome is chosen, so attempts that fail are listed too.
      contexts_seen_.push_back(params.value("contextId", 0));
      // The last entry repeats once the list is used up: {"gone"} fails for good, while {"gone",
      // "ok"} fails once and then succeeds. The list must not be empty, or at() throws.
      const auto next = evaluations_.at(std::min(evaluations_used_++, evaluations_.size() - 1));
      if (next == "gone") return fail_with("Execution context was destroyed.");
      if (next == "bad") return fail_with("Invalid expression");
      return answer_with({{"result", {{"type", "number"}, {"value", 1}}}});
    }
    if (method == "Runtime.callFunctionOn") {
      if (params.value("objectId", "") == "throws") {
        return answer_with({{"result", json::Value::object()},
                            {"exceptionDetails", {{"exception", {{"description", "Error: no\n at x"}}}}}});
      }
      return answer_with({{"result", {{"type", "undefined"}}}});
    }
    return answer_with(json::Value::object());
  }};
  Page page_ = browser_.page();
  FrameRecord main_{"main", "S"};
  std::vector<std::string> evaluations_{"ok"};
  std::size_t evaluations_used_ = 0;
  std::vector<std::int64_t> contexts_seen_;
  std::int64_t contexts_ = 0;
  bool no_context_ = false;
};

TEST_F(WorldTest, AFramesWorldIsMadeOnceAndReused) {
  EXPECT_TRUE(browser_.run(evaluate_in_frame(page_, main_, "1", true)).has_value());
  EXPECT_TRUE(browser_.run(evaluate_in_frame(page_, main_, "1", true)).has_value());
  EXPECT_THAT(browser_.commands(),
              ElementsAre("S Page.createIsolatedWorld", "S Runtime.evaluate", "S Runtime.evaluate"));
  EXPECT_THAT(contexts_seen_, ElementsAre(1, 1));
  // A world made through another session is not used.
  page_.state->frames()->worlds["main"] = IsolatedWorld{"other", 9};
  EXPECT_TRUE(browser_.run(evaluate_in_frame(page_, main_, "1", true)).has_value());
  EXPECT_THAT(contexts_seen_, ElementsAre(1, 1, 2));
  EXPECT_EQ(page_.state->frames()->worlds.at("main").session_id, "S");
}

TEST_F(WorldTest, AGoneWorldIsReplacedOnceThenTheFrameHasVanished) {
  evaluations_ = {"gone", "ok"};
  EXPECT_TRUE(browser_.run(evaluate_in_frame(page_, main_, "1", true)).has_value());
  // The evaluation fails in world 1, a new world 2 is made and the same expression runs there. The
  // caller sees just the success.
  EXPECT_THAT(contexts_seen_, ElementsAre(1, 2));

  // Now the replacement world fails as well, and the call gives up instead of making worlds
  // forever.
  evaluations_ = {"gone"};
  evaluations_used_ = 0;
  const auto vanished = browser_.run(evaluate_in_frame(page_, main_, "1", true));
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error(), FrameError::vanished());
  EXPECT_EQ(frame_gone_error(vanished.error()).message(), "browser: the frame went away");
  // The dead world is dropped from the book, so a later call starts by making a new one.
  EXPECT_TRUE(page_.state->frames()->worlds.empty());

  // An ordinary protocol error is not taken for a vanished frame: it keeps the command's name and
  // the browser's message.
  evaluations_ = {"bad"};
  evaluations_used_ = 0;
  const auto failed = browser_.run(evaluate_in_frame(page_, main_, "1", true));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            FrameError::failed(api::StepError::error("browser: Runtime.evaluate: Invalid expression")));
}

TEST_F(WorldTest, AWorldWithoutAnIntegerContextIdHasVanished) {
  no_context_ = true;
  const auto world = browser_.run(isolated_world(page_, "main", "S"));
  ASSERT_FALSE(world.has_value());
  EXPECT_EQ(world.error(), FrameError::vanished());
  // Nothing is stored for the frame, so an unusable id cannot be picked up by a later call.
  EXPECT_TRUE(page_.state->frames()->worlds.empty());
}

TEST_F(WorldTest, PageFunctionsGiveTheirValueOrTheFirstLineOfTheirException) {
  const auto nothing =
      browser_.run(call_function_on(page_, "S", "o1", "function () {}", json::Value::array()));
  ASSERT_TRUE(nothing.has_value());
  // A function that returns undefined has no value in its reply. That is a success with null, not
  // an error.
  EXPECT_TRUE(nothing.value().is_null());
  const auto thrown =
      browser_.run(call_function_on(page_, "S", "throws", "function () {}", json::Value::array()));
  // The command itself succeeds here; it is the exceptionDetails in the reply that turn the result
  // into an error.
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), FrameError::failed(api::StepError::error("page script: Error: no")));
  // A script that throws says nothing about its frame, so callers must not handle this as a frame
  // that went away.
  EXPECT_FALSE(thrown.error().is_gone());
}

}  // namespace
}  // namespace tav::runner::page
