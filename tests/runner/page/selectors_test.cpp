// Selector resolution and role queries over a page's frames, against a scripted browser.
#include "runner/page/selectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/page/page_functions.h"
#include "runner/page/roles.h"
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

// Takes for granted that the text is valid JSON and a valid selector; tests of bad selectors use
// ones that fail later, in the page.
api::ScriptSelector parsed_selector(std::string_view text) {
  return api::parse_script_selector(json::parse(text).value()).value();
}

// Three frames: the main frame and "f1" in the page's session, "f2" out of process; each frame's
// world has the context id of its place (1, 2, 3). What a query finds in a frame is scripted by
// context: "none", "gone", "throw", or the object id of the match ("shown…" visible, "hidden…" not).
class ResolutionTest : public ::testing::Test {
 protected:
  // Runs on the browser's thread and takes no lock for the members it uses. Set the script
  // (found_, roles_) before a query starts, and read the logs (evaluated_, root_calls_) after it
  // has returned.
  Reply answer(const std::string& method, const json::Value& params, const std::string& session) {
    if (method == "Page.createIsolatedWorld") {
      const auto frame = params.value("frameId", "");
      return answer_with({{"executionContextId", frame == "main" ? 1 : frame == "f1" ? 2 : 3}});
    }
    if (method == "Runtime.evaluate") {
      const auto context = params.value("contextId", 0);
      evaluated_.push_back(context);
      // Context ids start at 1 and found_ at 0.
      const auto& found = found_.at(static_cast<std::size_t>(context - 1));
      if (found == "gone") return fail_with("Cannot find context with specified id");
      if (found == "throw") {
        // A script that throws is still a successful answer of the protocol: the failure is in
        // exceptionDetails. The description has a second line so that the tests can show that only
        // the first is reported.
        return answer_with(
            {{"result", json::Value::object()},
             {"exceptionDetails", {{"exception", {{"description", "SyntaxError: bad\nstack"}}}}}});
      }
      // A query without a match evaluates to null, which has no objectId.
      if (found == "none") return answer_with({{"result", {{"type", "object"}, {"subtype", "null"}}}});
      return answer_with({{"result", {{"type", "object"}, {"objectId", found}}}});
    }
    if (method == "Runtime.callFunctionOn") {
      const auto object = params.value("objectId", "");
      // The function's source tells the two uses of callFunctionOn apart: kQueryElement is the
      // search inside a `within` element, and other functions get the visibility answer below.
      // Session, object and arguments are logged together to show where the search ran.
      if (params.value("functionDeclaration", "") == page_functions::kQueryElement) {
        root_calls_.push_back(session + " " + object + " " +
                              json::write_compact(member_at(params, "/arguments")));
        return answer_with({{"result", {{"type", "object"}, {"objectId", "shown-inner"}}}});
      }
      const bool root_outside =
          !member_at(params, "/arguments").empty() && object.find("outside") != std::string::npos;
      // The object id carries its own visibility: "shown-f2" gives true, "hidden-f2" gives false.
      json::Value value = root_outside ? json::Value() : json::Value(object.rfind("shown", 0) == 0);
      return answer_with({{"result", {{"type", "boolean"}, {"value", value}}}});
    }
    return answer(method, params, session, roles_);
  }

  // The accessibility answers of the role tests.
  static Reply answer(
      const std::string& method, const json::Value& params, const std::string& session,
      const std::function<Reply(const std::string&, const json::Value&, const std::string&)>& roles) {
    // Without a script for roles, as in the plain resolution tests, any other command succeeds
    // with an empty result.
    if (roles) return roles(method, params, session);
    return answer_with(json::Value::object());
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return browser_.run(std::move(task));
  }

  // Goes straight to query_selector with the fixed frame list, so the commands seen by a test come
  // from the search alone.
  FrameResult<std::optional<ElementHandle>> query(std::string_view selector, bool exact = false) {
    const auto chosen = parsed_selector(selector);
    return run(query_selector(page_, frames_, std::nullopt, chosen, chosen, exact));
  }

  std::vector<std::string> found_{"none", "none", "none"};
  // The contexts asked, in order and with repeats; this is how the tests prove which frames were
  // searched and how often.
  std::vector<std::int64_t> evaluated_;
  std::vector<std::string> root_calls_;
  std::function<Reply(const std::string&, const json::Value&, const std::string&)> roles_;
  // Declared after the members that its answers use. Members are destroyed in reverse order, so
  // the browser's thread is joined while those still exist.
  ScriptedBrowser browser_{[this](const std::string& method, const json::Value& params,
                                  const std::string& session) { return answer(method, params, session); }};
  Page page_ = browser_.page();
  // "f1" shares session "S" with the main frame, while "f2" has its own, "C2", so a command's
  // session shows whether it reached the out-of-process frame.
  std::vector<FrameRecord> frames_{
      {"main", "S", std::nullopt, 0},
      {"f1", "S", "main", 1, std::nullopt, "One", "", "http://a.test/1", "One", std::nullopt, false},
      {"f2", "C2", "main", 1, std::nullopt, "", "two", "http://b.test/2", "two", std::nullopt, true},
  };
};

TEST_F(ResolutionTest, AVisibleMatchInAnyFrameWinsOverAnInvisibleOneBeforeIt) {
  // The main frame's match comes first but is invisible, so the search goes on and takes the
  // visible one in f2. An invisible match is only remembered as the fallback.
  found_ = {"hidden-main", "none", "shown-f2"};
  const auto found = query(R"({"css":"button"})");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value(), (ElementHandle{"shown-f2", "C2", "f2", "two", true}));

  // With nothing visible, the first invisible match is returned, marked false in its last member,
  // and not the later one in f2.
  found_ = {"hidden-main", "none", "hidden-f2"};
  const auto fallback = query(R"({"css":"button"})");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback.value(), (ElementHandle{"hidden-main", "S", "main", std::nullopt, false}));

  // Finding nothing is a successful result that holds no element, not an error; a caller can tell
  // "not there yet" from "failed".
  found_ = {"none", "none", "none"};
  const auto nothing = query(R"({"xpath":"//b"})");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing.value(), std::nullopt);
}

TEST_F(ResolutionTest, TextIsMatchedExactlyInEveryFrameBeforeItIsMatchedInPart) {
  // An invisible exact match in f1 does not end the pass, since f2 could still have a visible one;
  // so all three contexts are asked, but only once.
  found_ = {"none", "hidden-f1", "none"};
  const auto found = query(R"({"text":"Save"})");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value()->object_id, "hidden-f1");
  // The exact pass found an invisible match: the partial pass never runs.
  EXPECT_THAT(evaluated_, ElementsAre(1, 2, 3));

  evaluated_.clear();
  found_ = {"none", "none", "none"};
  EXPECT_EQ(query(R"({"text":"Save"})").value(), std::nullopt);
  // Without an exact match the frames are all asked a second time, now for partial matches.
  EXPECT_THAT(evaluated_, ElementsAre(1, 2, 3, 1, 2, 3));
}

TEST_F(ResolutionTest, TheQueryModesFollowExactnessAndTheNumberOfFrames) {
  EXPECT_THAT(text_query_modes(true, 1), ElementsAre("exact"));
  EXPECT_THAT(text_query_modes(true, 5), ElementsAre("exact"));
  EXPECT_THAT(text_query_modes(false, 0), ElementsAre("any"));
  EXPECT_THAT(text_query_modes(false, 1), ElementsAre("any"));
  // With several frames the passes are separate, so that an exact match in a later frame beats a
  // partial one in an earlier frame. With one frame a single "any" query is enough and saves a
  // round trip.
  EXPECT_THAT(text_query_modes(false, 2), ElementsAre("exact", "partial"));
}

TEST_F(ResolutionTest, ArgumentsReachThePageOnlyAsJsonLiterals) {
  // The text holds a quote, a closing parenthesis and a newline. Written as a JSON string, the
  // quotes become \" and the newline \n, so the whole text stays one argument of the call.
  const auto expression = element_query_expression("text", "a\"); alert(1); (\"\n", "any");
  EXPECT_EQ(expression, "(" + std::string(page_functions::kQueryElement) +
                            R"().call(null, "text", "a\"); alert(1); (\"\n", "any"))");
}

TEST_F(ResolutionTest, AnInvalidSelectorStopsTheSearchWithItsText) {
  // f1 has a visible match, but a selector that is invalid in one frame is invalid in all, so the
  // search stops at the main frame and reports the error. Context 1 is the only one asked.
  found_ = {"throw", "shown-f1", "none"};
  const auto failed = query(R"({"css":"a["})");
  ASSERT_FALSE(failed.has_value());
  // The error shows the selector in script form and the first line of the exception; "stack" from
  // the second line is left out.
  EXPECT_EQ(failed.error(),
            FrameError::failed(api::StepError::error(R"(invalid selector { css: "a[" }: SyntaxError: bad)")));
  EXPECT_THAT(evaluated_, ElementsAre(1));
}

TEST_F(ResolutionTest, AFrameThatGoesAwayIsSkipped) {
  // A frame that vanishes during the search is no failure of the search. The visible match in f1
  // then ends it before f2 is asked.
  found_ = {"gone", "shown-f1", "none"};
  const auto found = query(R"({"pierce":"b"})");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value()->frame_id, "f1");
  // Two attempts, each with a new world, then the next frame.
  EXPECT_THAT(evaluated_, ElementsAre(1, 1, 2));
  // The stored world of the lost frame is dropped, so a later query cannot reuse a dead context
  // id.
  EXPECT_FALSE(page_.state->frames()->worlds.contains("main"));
}

// The refusal comes before a world is even created in a frame, which the empty command log shows.
TEST_F(ResolutionTest, SelectorsOfTheDesktopAreRefusedWithoutACommand) {
  const auto failed = query(R"({"automationId":"ok"})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            FrameError::failed(api::StepError::error(R"({ automationId: "ok" } is not a browser selector)")));
  EXPECT_TRUE(browser_.commands().empty());
}

TEST_F(ResolutionTest, AClosedPageIsRefusedWithoutACommand) {
  // A page of its own, with index 2, so that closing it leaves page_ alone and the number in the
  // message can be checked.
  const auto page = browser_.page(2);
  page.state->closed = true;
  const auto failed = run(resolve_frame(page, parsed_selector(R"({"css":"a"})")));
  ASSERT_FALSE(failed.has_value());
  // A closed page is a `fail`, not an `error` as for the refused or invalid selectors.
  EXPECT_EQ(failed.error(), FrameError::failed(api::StepError::fail("page 2 closed")));
  EXPECT_TRUE(browser_.commands().empty());
}

TEST_F(ResolutionTest, AFrameNameNarrowsToThatFrameAndItsDescendants) {
  // Every frame has a visible match, so only the narrowing can explain which one is returned.
  found_ = {"shown-main", "shown-f1", "shown-f2"};
  // "TWO" finds the frame "two": letter case does not matter. The main frame and f1 are not
  // queried at all.
  const auto in_two = run(resolve_in_frames(parsed_selector(R"({"frame":"TWO","css":"a"})"), page_, frames_));
  ASSERT_TRUE(in_two.has_value());
  EXPECT_EQ(in_two.value()->frame_id, "f2");
  EXPECT_THAT(evaluated_, ElementsAre(3));

  // A frame alone is its document element.
  evaluated_.clear();
  const auto document = run(resolve_in_frames(parsed_selector(R"({"frame":"one"})"), page_, frames_));
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document.value(), (ElementHandle{"shown-f1", "S", "f1", "One", true}));

  // An unknown frame name gives an empty result like an element that is not found, not an error.
  const auto nowhere =
      run(resolve_in_frames(parsed_selector(R"({"frame":"three","css":"a"})"), page_, frames_));
  ASSERT_TRUE(nowhere.has_value());
  EXPECT_EQ(nowhere.value(), std::nullopt);
}

TEST_F(ResolutionTest, AnInnerSelectorRunsOnTheWithinElementInItsFrame) {
  // The box is found in f2, so the inner query must run there, as a function called on the object
  // "shown-box" in session "C2". The handle returned keeps that session and frame.
  found_ = {"none", "none", "shown-box"};
  const auto found = run(resolve_in_frames(
      parsed_selector(R"({"within":{"css":".box"},"text":"Go","exact":true})"), page_, frames_));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value(), (ElementHandle{"shown-inner", "C2", "f2", "two", true}));
  // "exact":true becomes the mode "exact", passed as the third argument.
  EXPECT_THAT(root_calls_,
              ElementsAre(R"(C2 shown-box [{"value":"text"},{"value":"Go"},{"value":"exact"}])"));

  // Without the outer element the inner selector must not run: searching the whole page instead
  // would find elements outside the box.
  found_ = {"none", "none", "none"};
  root_calls_.clear();
  const auto nothing =
      run(resolve_in_frames(parsed_selector(R"({"within":{"css":".box"},"css":"a"})"), page_, frames_));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing.value(), std::nullopt);
  EXPECT_TRUE(root_calls_.empty());
}

TEST(RoleNamesTest, SpacesCollapseToSingleSpaces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Save \t and\n\u00a0close ", "Save and close"}, {"", ""}, {" \u2003 ", ""}, {"a", "a"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(collapse_spaces(text), expected) << text;
}

// A backend id of 0 leaves backendDOMNodeId out, giving a node that has no DOM element, and an
// absent name leaves "name" out altogether.
json::Value ax_node(int backend_id, std::optional<std::string> name, bool ignored = false) {
  json::Value node{{"nodeId", std::to_string(backend_id)}, {"role", {{"value", "button"}}}};
  if (backend_id > 0) node["backendDOMNodeId"] = backend_id;
  if (name) node["name"] = json::Value{{"value", *name}};
  if (ignored) node["ignored"] = true;
  return node;
}

std::vector<int> backend_ids(const std::vector<json::Value>& nodes) {
  std::vector<int> out;
  // A node without a backend id would show up as 0, so one that slipped through the filter is
  // visible in the comparison.
  for (const auto& node : nodes) out.push_back(node.value("backendDOMNodeId", 0));
  return out;
}

TEST(RoleNamesTest, NamesSplitIntoExactAndPartialCandidates) {
  // For the name "Save", node 2 is exact once its spaces are collapsed; 3 differs only in case and
  // 4 contains the name, so both are partial. Node 5 is ignored, the next has no DOM element, 6
  // has no name and 7 does not match.
  const std::vector<json::Value> nodes = {
      ax_node(1, "Save"),       ax_node(2, " Save  "), ax_node(3, "save"),       ax_node(4, "Save draft"),
      ax_node(5, "Save", true), ax_node(0, "Save"),    ax_node(6, std::nullopt), ax_node(7, "Discard"),
  };
  const auto named = role_candidates(nodes, collapse_spaces(" Save "), false);
  EXPECT_THAT(backend_ids(named.exact), ElementsAre(1, 2));
  EXPECT_THAT(backend_ids(named.partial), ElementsAre(3, 4));
  // Asking for an exact name leaves the partial list empty instead of moving its nodes.
  const auto exact = role_candidates(nodes, "Save", true);
  EXPECT_THAT(backend_ids(exact.exact), ElementsAre(1, 2));
  EXPECT_TRUE(exact.partial.empty());
  // Without a name every usable node counts as exact, even node 6, which has none. The ignored
  // node and the one without a DOM element are still left out.
  const auto unnamed = role_candidates(nodes, std::nullopt, false);
  EXPECT_THAT(backend_ids(unnamed.exact), ElementsAre(1, 2, 3, 4, 6, 7));
  EXPECT_TRUE(unnamed.partial.empty());
}

// Role searches: every frame's accessibility nodes come from `ax_` by context (1 main, 2 f1, 3 f2),
// a node's backend id resolves to the object "shown<id>" or "hidden<id>" as `shown_` says, and ids
// in `lost_` no longer resolve.
class RoleSearchTest : public ResolutionTest {
 protected:
  void SetUp() override {
    // The function reads the members when a command arrives, so a test can fill ax_, shown_ and
    // lost_ after SetUp has installed it.
    roles_ = [this](const std::string& method, const json::Value& params,
                    const std::string& session) -> Reply {
      if (method == "DOM.getDocument") return answer_with({{"root", {{"backendNodeId", 1000}}}});
      const auto nodes_of = [&](std::size_t frame) { return answer_with({{"nodes", ax_.at(frame)}}); };
      if (method == "Accessibility.queryAXTree") {
        queried_.push_back(session + " " + json::write_compact(params));
        // The main frame and f1 both use queryAXTree in session "S". Only the main frame is
        // addressed by backendNodeId, f1 by an object id, and that picks the list of nodes.
        return nodes_of(params.contains("backendNodeId") ? 0 : 1);
      }
      if (method == "Accessibility.getFullAXTree") {
        queried_.push_back(session + " full " + params.value("frameId", ""));
        return nodes_of(2);
      }
      if (method == "DOM.resolveNode") {
        // Counted before the lookup can fail, so a lost node uses up an attempt like any other.
        ++resolved_;
        const auto id = params.value("backendNodeId", 0);
        if (lost_.contains(id)) return fail_with("No node with given id found");
        // The prefix chosen here is what the visibility answer of the base fixture looks at
        // afterwards.
        return answer_with(
            {{"object", {{"objectId", (shown_.contains(id) ? "shown" : "hidden") + std::to_string(id)}}}});
      }
      return answer_with(json::Value::object());
    };
    // The role search evaluates an expression to get a child frame's document, so a match must be
    // scripted; with "none" there would be no object to query.
    found_ = {"doc-f1", "doc-f1", "doc-f1"};
  }

  FrameResult<std::optional<ElementHandle>> search(std::optional<std::string> role,
                                                   std::optional<std::string> name, bool exact = false) {
    return run(find_by_role(page_, frames_, std::nullopt, std::move(role), std::move(name), exact));
  }

  std::vector<json::Value> ax_{json::Value::array(), json::Value::array(), json::Value::array()};
  std::set<int> shown_;
  std::set<int> lost_;
  std::vector<std::string> queried_;
  int resolved_ = 0;
};

TEST_F(RoleSearchTest, EachFrameIsAskedTheWayItsSessionAllows) {
  // The nodes are in f2 alone, so the search has to pass through the other two frames first, and
  // the log shows how each was asked: the main frame from its document's backend id, f1 from its
  // document object, and f2 by its full tree in its own session.
  ax_[2] = json::Value::array({ax_node(31, "Pay"), [] {
                                 auto link = ax_node(32, "Pay");
                                 link["role"]["value"] = "Button";
                                 return link;
                               }()});
  shown_ = {31};
  const auto found = search("button", std::nullopt);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value(), (ElementHandle{"shown31", "C2", "f2", "two", true}));
  EXPECT_THAT(queried_, ElementsAre(R"(S {"backendNodeId":1000,"role":"button"})",
                                    R"(S {"objectId":"doc-f1","role":"button"})", "C2 full f2"));
}

TEST_F(RoleSearchTest, AnExactNameInAChildFrameWinsOverAPartialOneBefore) {
  ax_[0] = json::Value::array({ax_node(11, "Save draft")});
  ax_[2] = json::Value::array({ax_node(31, "Save")});
  // Both are visible, so only the kind of name match can decide between them.
  shown_ = {11, 31};
  const auto found = search("button", "save");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value()->object_id, "shown11");  // "save" equals neither: both are partial

  // Now node 31 is exact. It wins from the last frame although node 11, a visible partial match,
  // is in the first.
  const auto exact = search("button", "Save");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact.value()->object_id, "shown31");
}

TEST_F(RoleSearchTest, AnExactCandidateThatCannotBeResolvedStillHidesThePartialOnes) {
  ax_[0] = json::Value::array({ax_node(11, "Save draft")});
  ax_[2] = json::Value::array({ax_node(31, "Save")});
  // The partial match could be resolved and is visible, so an empty result can only mean that the
  // partial pass was skipped. That pass depends on there being no exact candidates, not on whether
  // they led to an element.
  shown_ = {11};
  lost_ = {31};
  const auto found = search("button", "Save");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value(), std::nullopt);
}

TEST_F(RoleSearchTest, OnlyFiftyCandidatesAreResolvedPerPass) {
  json::Value many = json::Value::array();
  for (int id = 1; id <= 60; ++id) many.push_back(ax_node(id, "Row"));
  ax_[0] = many;
  // The only visible node is number 55, beyond the limit of 50. The search therefore ends with its
  // fallback, the first invisible node, after exactly 50 lookups; without the limit it would have
  // returned "shown55".
  shown_ = {55};
  const auto found = search("button", std::nullopt);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found.value(), (ElementHandle{"hidden1", "S", "main", std::nullopt, false}));
  EXPECT_EQ(resolved_, 50);
}

}  // namespace
}  // namespace tav::runner::page
