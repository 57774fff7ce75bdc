// The outline text that exploration answers carry: the page list, the element lines with their
// states, repeated keys, clipping and quoting, the size limit and its cut notice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/value.h"
#include "runner/api/run_result.h"
#include "runner/explore/snapshot_text.h"
#include "runner/explore/trial_answer.h"

namespace tav::runner::explore {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Feeds literal JSON to the outline, quoting, page list and trial answer functions and compares
// their text with what a reader of an exploration answer should see. Most cases are exact strings,
// so a changed space, order or quote fails them. The large tree is built in code instead, and its
// expected cut count is worked out from the lines that were written. The helper here takes the
// parsed value without a check, so the literals given to it must be valid JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(SnapshotTextTest, TreesBecomeOutlines) {
  struct Case {
    std::string_view tree;
    std::string_view text;
  };
  // A RootWebArea root gets no line and its children start at the margin, while a document root is
  // written and indents its children. Two unnamed buttons count as matches of each other; repeated
  // text and generic nodes carry no count. A checked state given as the boolean true prints
  // nothing, unlike the text "mixed". Levels of -1 and 2.5 are dropped, and a node without a role
  // becomes "?".
  const Case cases[] = {
      {R"({"role":"RootWebArea"})", "(empty page)\n"},
      {R"({"role":"document","name":"Doc","children":[{"role":"heading","name":"Hi","level":1}]})",
       "- document \"Doc\"\n  - heading \"Hi\" level=1\n"},
      {R"({"role":"RootWebArea","children":[{"role":"text","name":"a"},{"role":"text","name":"a"}]})",
       "- text \"a\"\n- text \"a\"\n"},
      {R"({"role":"RootWebArea","children":[{"role":"button"},{"role":"button"}]})",
       "- button (2 matches)\n- button (2 matches)\n"},
      {R"({"role":"RootWebArea","children":[{"role":"generic"},{"role":"generic"}]})",
       "- generic\n- generic\n"},
      {R"({"role":"RootWebArea","children":[{"role":"checkbox","name":"c","checked":"mixed"},)"
       R"({"role":"checkbox","name":"d","checked":true,"expanded":false}]})",
       "- checkbox \"c\" checked=mixed\n- checkbox \"d\" collapsed\n"},
      {R"({"role":"RootWebArea","children":[{"role":"heading","name":"x","level":-1},)"
       R"({"role":"heading","name":"y","level":2.5}]})",
       "- heading \"x\"\n- heading \"y\"\n"},
      {R"({"role":"RootWebArea","children":[{"role":"link","name":"say \"hi\"\nthere","url":"u"}]})",
       "- link \"say \\\"hi\\\"\\nthere\" url=\"u\"\n"},
      {R"({"children":[]})", "- ?\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ax_tree_roots(parse(c.tree)), c.text) << c.tree;
}

TEST(SnapshotTextTest, LoginFormShowsStatesInOrder) {
  // Both User boxes show "(2 matches)", so the count must be known before the first of them is
  // written. It stands ahead of the states.
  const auto tree = parse(R"({"role":"RootWebArea","children":[
    {"role":"heading","name":"Sign in","level":1},
    {"role":"textbox","name":"User","focused":true,"required":true},
    {"role":"textbox","name":"User","value":"ann"},
    {"role":"checkbox","name":"Remember","checked":"true"},
    {"role":"button","name":"Go","disabled":true,"children":[{"role":"StaticText","name":"Go"}]}]})");
  EXPECT_EQ(ax_tree_roots(tree),
            "- heading \"Sign in\" level=1\n"
            "- textbox \"User\" (2 matches) focused required\n"
            "- textbox \"User\" (2 matches) value=\"ann\"\n"
            "- checkbox \"Remember\" checked\n"
            "- button \"Go\" disabled\n"
            "  - StaticText \"Go\"\n");
}

TEST(SnapshotTextTest, NamesAreClippedAt160Characters) {
  const std::string exact(160, 'n');
  EXPECT_EQ(clip_quote(exact), "\"" + exact + "\"");
  EXPECT_EQ(clip_quote(exact + "m"), "\"" + exact + "\u2026\"");
  // The first letter takes two bytes, so this is 161 characters in 162 bytes. Keeping it and 159
  // more shows that the limit counts characters, not bytes.
  const std::string wide = "\u00e9" + std::string(160, 'w');
  EXPECT_EQ(clip_quote(wide), "\"\u00e9" + std::string(159, 'w') + "\u2026\"");
}

TEST(SnapshotTextTest, BigTreesAreCutAndEveryUnwrittenNodeCounted) {
  json::Value root = json::Value::object();
  root["role"] = "RootWebArea";
  root["children"] = json::Value::array();
  for (int i = 0; i < 700; ++i) {
    json::Value item = json::Value::object();
    item["role"] = "listitem";
    // The number makes each name different, so no line gains a match count.
    item["name"] = std::string(80, 'a') + std::to_string(i);
    item["children"] = json::Value::array({json::Value{{"role", "text"}, {"name", "t"}}});
    root["children"].push_back(std::move(item));
  }
  const std::string text = ax_tree_roots(root);
  // The notice may take the text past the limit, hence the allowance of 1,024 bytes.
  EXPECT_LT(text.size(), kSnapshotTextBytes + 1024);
  // Every list item takes two lines (about 105 bytes together); what did not fit is counted,
  // children included.
  const auto notice = text.rfind("\u2026 snapshot cut: ");
  // The loop below relies on this stop: without a notice, the search after the last newline would
  // wrap back to 0 and the loop would not end.
  ASSERT_NE(notice, std::string::npos);
  std::size_t written = 0;
  for (std::size_t at = 0; at < notice; at = text.find('\n', at) + 1) ++written;
  EXPECT_THAT(text, EndsWith(" more elements\n"));
  // 700 items with one child each make 1,400 nodes. If 600 lines were written, the notice must say
  // 800.
  EXPECT_THAT(text, HasSubstr("snapshot cut: " + std::to_string(1400 - written) + " more elements"));
}

TEST(SnapshotTextTest, PageListMarksTheCurrentPage) {
  EXPECT_EQ(page_list_text(parse(R"({"url":"x"})")), "");
  EXPECT_EQ(page_list_text(parse(R"({"page":1,"pages":[{"index":0,"title":"Start","url":"about:blank"},)"
                                 R"({"index":1,"title":"Two","url":"http://a/"}]})")),
            "  page 0 \"Start\" about:blank\n* page 1 \"Two\" http://a/\n");
  // An entry without an index still matches page 0, a title that is not a string becomes empty
  // quotes, and a missing address leaves the trailing space.
  EXPECT_EQ(page_list_text(parse(R"({"page":0,"pages":[{"title":7}]})")), "* page 0 \"\" \n");
}

TEST(TrialAnswerTest, EvidenceIsInlineAndSnapshotsReadable) {
  api::RunResult result;
  result.result = api::RunOutcome::Passed;
  EXPECT_EQ(trial_result_json(result).at("evidence"), json::Value::array());

  // The three letters of the body come back in base64 as UE5H.
  result.evidence.push_back(api::Evidence{"shot.png", 0, api::EvidenceKind::Screenshot, "image/png", "PNG"});
  // This snapshot has no tree, so its outline is the single "?" line under the page heading.
  result.evidence.push_back(api::Evidence{"snap.json", 0, api::EvidenceKind::Snapshot, "application/json",
                                          R"({"url":"http://a/","title":"T","pages":[],"page":0})"});
  // A body that does not parse keeps its entry but gets no text, and a missing step is written as
  // null.
  result.evidence.push_back(
      api::Evidence{"bad.json", std::nullopt, api::EvidenceKind::Snapshot, "application/json", "{"});
  const auto answer = trial_result_json(result);
  const auto& parts = answer.at("evidence");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(json::write_compact(parts[0]),
            R"({"data":"UE5H","kind":"screenshot","media_type":"image/png","part":"shot.png","step":0})");
  EXPECT_EQ(parts[1].at("text"), "page: http://a/ \"T\"\n- ?\n");
  EXPECT_FALSE(parts[2].contains("text"));
  EXPECT_TRUE(parts[2].at("step").is_null());
}

}  // namespace
}  // namespace tav::runner::explore
