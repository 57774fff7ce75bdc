/*
 * Runs queries against two fake windows and compares what is found, in order, as "role:name"
 * strings. A query is narrowed by role, name, text, automation id, class, window or an enclosing
 * within query, and find_first then picks one match from the results. The facts of a match come
 * from properties cached by the search, so the number of calls to the automation service is
 * checked too. SetUp builds the tree anew for each test, with "Save" in both windows on purpose,
 * so that order and window filters show.
 */
#include "desktop/element/search.h"

#include <gtest/gtest.h>

#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNodeRef main = world_.window(1, "Notes - Main");
    FakeNodeRef pane = FakeNode::make("pane");
    pane->add(FakeNode::make("button", "Save")->at(10, 10, 80, 20)->with_pattern(pattern::kInvoke));
    // This button has no name of its own; the search gives it the trimmed text of its child, "OK".
    FakeNodeRef ok = FakeNode::make("button")->at(10, 40, 80, 20);
    ok->add(FakeNode::make("text", "  OK "));
    pane->add(ok);
    pane->add(FakeNode::make("edit", "User name")->value("alice smith")->at(10, 70, 200, 20));
    pane->add(FakeNode::make("edit", "Password")
                  ->value("hunter2")
                  ->set(property::kIsPassword, true)
                  ->at(10, 100, 200, 20));
    pane->add(FakeNode::make("text", "Save all changes")->at(10, 130, 200, 20));
    main->add(pane);
    FakeNodeRef settings = world_.window(2, "Notes - Settings", {900, 0, 400, 300});
    settings->add(FakeNode::make("button", "Save")->at(910, 10, 80, 20)->id("save"));
  }

  // Starts at nesting depth 0 over all windows. A failure is recorded but does not stop the test,
  // and an empty list comes back, so tests that expect a failure call find_elements themselves.
  std::vector<Candidate> find(const protocol::Query& query) {
    auto found = find_elements(world_.client, query, world_.windows(), 0);
    EXPECT_TRUE(found) << (found ? "" : found.error().message);
    return found ? std::move(found.value()) : std::vector<Candidate>{};
  }

  static std::vector<std::string> names(const std::vector<Candidate>& candidates) {
    std::vector<std::string> all;
    for (const Candidate& candidate : candidates)
      all.push_back(candidate.facts.role + ":" + candidate.facts.name);
    return all;
  }

  FakeWorld world_;
};

TEST(TitleContains, LowerCasesWithoutFolding) {
  EXPECT_TRUE(title_contains("Untitled - Notepad", "NOTEPAD"));
  // Case folding would turn the sharp s into "ss" and match here; plain lower-casing leaves it
  // alone.
  EXPECT_FALSE(title_contains("STRASSE", "\u00df"));
  EXPECT_TRUE(title_contains("anything", ""));
}

TEST_F(Search, AnEmptyQueryListsEveryControlViewElementTargetWindowFirst) {
  // The pane drops out of the results, but its children must still be listed.
  world_.automation.window(1).root->child(0)->control = false;  // the pane is raw-view only
  EXPECT_EQ(names(find(protocol::Query{})),
            (std::vector<std::string>{"window:Notes - Main", "button:Save", "button:OK", "text:OK",
                                      "edit:User name", "edit:Password", "text:Save all changes",
                                      "window:Notes - Settings", "button:Save"}));
}

TEST_F(Search, RolesAreCanonicalisedAndUnknownRolesNameTheTable) {
  protocol::Query query;
  // Case and the trailing space are removed before the role is looked up.
  query.role = "Button ";
  EXPECT_EQ(names(find(query)), (std::vector<std::string>{"button:Save", "button:OK", "button:Save"}));
  // An alias for "edit", so it finds the two edit fields.
  query.role = "TextBox";
  EXPECT_EQ(find(query).size(), 2u);
  // The quote must come back escaped in the message, which is followed by the whole role list.
  query.role = "knob\"";
  auto failed = find_elements(world_.client, query, world_.windows(), 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, protocol::FailureKind::Error);
  EXPECT_EQ(
      failed.error().message.rfind("unknown role \"knob\\\"\"; desktop roles: appbar, button, calendar, ", 0),
      0u);
  EXPECT_TRUE(failed.error().message.ends_with(", treeitem, window"));
}

// Before, a condition the service could not build made every window's search fail quietly, and
// the search answered that nothing matched.
TEST_F(Search, AConditionThatCannotBeBuiltFailsTheSearchWithItsError) {
  world_.automation.condition_error = ComError{kFailed, "Unspecified error (0x80004005)"};
  protocol::Query query;
  query.name = "Save";
  for (const std::uint32_t depth : {0u, 1u}) {
    SCOPED_TRACE(depth);
    auto failed = find_elements(world_.client, query, world_.windows(), depth);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              (protocol::Failure{protocol::FailureKind::Error, "Unspecified error (0x80004005)"}));
  }
  // The error must also come through when it arises in the search for the enclosing element, and
  // through find_first.
  query.within = protocol::Query{};
  auto nested = find_first(world_.client, query, world_.windows(), 0);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "Unspecified error (0x80004005)");
}

TEST_F(Search, NameFilterExactFirstThenLenient) {
  struct Case {
    const char* name;
    bool exact;
    std::vector<std::string> expected;
  };
  // The exact pass respects case, so "Save" stops at the two buttons. "save" finds nothing exact
  // and falls back to part of the name in any case, unless exact forbids it. Runs of spaces are
  // collapsed in both passes, which is why the widely spaced name still matches exactly.
  const Case cases[] = {
      {"Save", false, {"button:Save", "button:Save"}},  // exact pass wins over "Save all changes"
      {"save", false, {"button:Save", "text:Save all changes", "button:Save"}},
      {"save", true, {}},
      {"Save  all   changes", true, {"text:Save all changes"}},
      {"OK", false, {"button:OK", "text:OK"}},  // the button is named by its text child
      {"user", false, {"edit:User name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Query query;
    query.name = c.name;
    query.exact = c.exact;
    EXPECT_EQ(names(find(query)), c.expected);
  }
}

TEST_F(Search, TextFilterReadsNamesAndValuesButNeverPasswords) {
  protocol::Query query;
  query.text = "ALICE";
  EXPECT_EQ(names(find(query)), (std::vector<std::string>{"edit:User name"}));
  query.exact = true;
  // "ALICE" is neither the whole value nor in the right case, so exact refuses it.
  EXPECT_TRUE(find(query).empty());
  query.text = "alice  smith";
  EXPECT_EQ(names(find(query)), (std::vector<std::string>{"edit:User name"}));
  query.exact = false;
  // Part of the password field's value. It must not match, while "pass" below still finds the same
  // field by its name.
  query.text = "hunter";
  EXPECT_TRUE(find(query).empty());
  query.role = "edit";
  query.text = "pass";
  EXPECT_EQ(names(find(query)), (std::vector<std::string>{"edit:Password"}));
}

TEST_F(Search, AutomationIdClassNameAndWindowNarrowTheSearch) {
  protocol::Query query;
  query.automation_id = "save";
  std::vector<Candidate> found = find(query);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].window.title, "Notes - Settings");
  query = protocol::Query{};
  query.name = "Save";
  // The window filter is part of the title in any case: "MAIN" picks "Notes - Main" and leaves out
  // the other "Save".
  query.window = "MAIN";
  EXPECT_EQ(find(query).size(), 1u);
  EXPECT_EQ(find(query)[0].window.handle, 1u);
}

TEST_F(Search, WithinSearchesBelowTheFoundElementAndNestsEightDeep) {
  // This names the root of window 2, so the button search runs below that root and misses the
  // "Save" of window 1.
  protocol::Query inner;
  inner.name = "Notes - Settings";
  protocol::Query query;
  query.role = "button";
  query.within = inner;
  std::vector<Candidate> found = find(query);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].facts.automation_id, "save");
  EXPECT_EQ(found[0].window.handle, 2u);

  query.window = "Main";  // the within element's window does not match
  EXPECT_TRUE(find(query).empty());
  query.window.reset();
  // An enclosing element that is not found gives an empty result, not a failure.
  query.within->name = "Nothing like it";
  EXPECT_TRUE(find(query).empty());

  // Wraps from the inside out: each round puts the query so far into the within of a new one, so
  // nested(8) holds eight levels and is the deepest accepted.
  auto nested = [](int levels) {
    protocol::Query query;
    for (int i = 0; i < levels; ++i) {
      protocol::Query outer;
      outer.within = query;
      query = outer;
    }
    return query;
  };
  EXPECT_TRUE(find_elements(world_.client, nested(8), world_.windows(), 0));
  auto refused = find_elements(world_.client, nested(9), world_.windows(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "within is nested too deeply");
}

TEST_F(Search, FindFirstPrefersTheFirstVisibleMatch) {
  FakeWorld lone;
  FakeNodeRef root = lone.window(7, "Lone");
  for (int i = 0; i < 3; ++i) {
    root->add(FakeNode::make("checkbox", "Opt " + std::to_string(i))->at(0, i * 20, 10, 10));
  }
  // The first box is offscreen and the second has no area, so the third is the first visible one.
  root->child(0)->set(property::kIsOffscreen, true);
  root->child(1)->at(0, 0, 0, 0);
  protocol::Query query;
  query.role = "checkbox";
  auto first = find_first(lone.client, query, lone.windows(), 0);
  ASSERT_TRUE(first && first.value());
  EXPECT_EQ(first.value()->facts.name, "Opt 2");
  // With no visible match left, the first match in tree order is taken instead of none.
  root->child(2)->set(property::kIsOffscreen, true);
  first = find_first(lone.client, query, lone.windows(), 0);
  ASSERT_TRUE(first && first.value());
  EXPECT_EQ(first.value()->facts.name, "Opt 0");
}

TEST_F(Search, AWindowWithoutAnElementIsSkipped) {
  // Window 1 still appears in the window list but gives no element, so just the "Save" of window 2
  // is found and the search does not fail.
  world_.automation.window(1).unreachable = true;
  protocol::Query query;
  query.name = "Save";
  EXPECT_EQ(find(query).size(), 1u);
}

TEST_F(Search, FactsComeFromTheCacheOfTheSearch) {
  FakeNodeRef toggle = FakeNode::make("checkbox", "Bold")->toggle(2)->at(5, 5, 10, 10);
  toggle->set(property::kIsEnabled, false)->expandable(3)->selectable(true);
  world_.automation.window(2).root->add(toggle);
  // Taking the element copies its properties into the cache. The name is changed after that, so
  // reading "Bold" proves that the facts do not come from the live node.
  ElementRef element = world_.automation.element(toggle);
  toggle->set(property::kName, std::string("Changed"));
  ElementFacts facts = read_facts(*element);
  EXPECT_EQ(facts.name, "Bold");
  EXPECT_EQ(facts.toggle, "mixed");
  EXPECT_FALSE(facts.enabled);
  EXPECT_TRUE(facts.visible);
  EXPECT_EQ(facts.selected, true);
  // The node has an expand state, but state 3 is neither expanded nor collapsed and gives no
  // value.
  EXPECT_EQ(facts.expanded, std::nullopt);
  EXPECT_EQ(facts.bounds, (Rect{5, 5, 10, 10}));
  // Facts that cannot be read fall back one by one: the role to "unknown", enabled to true and
  // visible to false.
  toggle->failing_cached = {property::kControlType, property::kIsEnabled, property::kIsOffscreen};
  facts = read_facts(*world_.automation.element(toggle));
  EXPECT_EQ(facts.role, "unknown");
  EXPECT_TRUE(facts.enabled);
  EXPECT_FALSE(facts.visible);
}

TEST_F(Search, ValuesAreCutAt500Characters) {
  world_.automation.window(2).root->add(FakeNode::make("edit", "Long")->value(std::string(600, 'x')));
  protocol::Query query;
  query.name = "Long";
  std::vector<Candidate> found = find(query);
  ASSERT_EQ(found.size(), 1u);
  // Cut to exactly 500, with no ellipsis added.
  EXPECT_EQ(found[0].facts.value->size(), 500u);
}

TEST_F(Search, SearchCostsOneCallPerWindowPlusDescendantNames) {
  // The counters are zeroed so that only the one search below is counted.
  world_.automation.find_all_calls = 0;
  world_.automation.cache_refreshes = 0;
  (void)find(protocol::Query{});
  // One call for each of the two windows. The pane has no name either, but its role takes no
  // descendant text, so it adds no refresh below.
  EXPECT_EQ(world_.automation.find_all_calls, 2);
  EXPECT_EQ(world_.automation.cache_refreshes, 1);  // the nameless button's text
}

}  // namespace
}  // namespace tav::desktop::uia
