/*
 * Checks the text side of queries without a desktop: an inspected element becomes a proposed
 * query, and the query is printed as text that leaves out unset fields. Two helpers beside it are
 * covered as well, the filter that matches a window by title or program path and the clipping of
 * labels. Elements are built by hand, so the tests share no state and can run in any order.
 */
#include "desktop/element/query_text.h"

#include <gtest/gtest.h>

namespace tav::desktop::uia {
namespace {

InspectedElement button(std::string name, std::string automation_id = "", std::string class_name = "Button") {
  InspectedElement element;
  element.role = "button";
  element.name = std::move(name);
  element.automation_id = std::move(automation_id);
  element.class_name = std::move(class_name);
  return element;
}

TEST(QueryText, TheProposedQueryKeepsTheClassNameOnlyForUnnamedElements) {
  // With neither name nor automation id, the class name is all that is left to tell the element
  // apart, and it is trimmed first. In the next two cases one of the others is present and
  // "Button" is dropped.
  EXPECT_EQ(query_text(query_from_element(button("", "", " Button "), false)),
            R"({ role: "button", className: "Button" })");
  EXPECT_EQ(query_text(query_from_element(button(" OK "), false)), R"({ role: "button", name: "OK" })");
  EXPECT_EQ(query_text(query_from_element(button("", "save"), false)),
            R"({ role: "button", automationId: "save" })");
}

TEST(QueryText, WithinComesFromAWindowIdentityWithANameOrAnAutomationId) {
  InspectedElement element = button("OK");
  // The three strings are role, name and automation id. The empty name is left out of the printed
  // within.
  element.window_identity = std::array<std::string, 3>{"window", "", "MainWindow"};
  EXPECT_EQ(query_text(query_from_element(element, true)),
            R"({ role: "button", name: "OK", within: { role: "window", automationId: "MainWindow" } })");
  EXPECT_EQ(query_text(query_from_element(element, false)), R"({ role: "button", name: "OK" })");
  // A name of one space counts as empty, so the role would stand alone and no within is proposed.
  element.window_identity = std::array<std::string, 3>{"window", " ", ""};
  EXPECT_FALSE(query_from_element(element, true).within.has_value());
}

TEST(QueryText, TextsOfQueries) {
  protocol::Query empty;
  EXPECT_EQ(query_text(empty), "{}");
  protocol::Query exact;
  exact.exact = true;
  EXPECT_EQ(query_text(exact), "{ exact: true }");
  protocol::Query quoted;
  quoted.name = "Say \"hi\"\\";
  EXPECT_EQ(query_text(quoted), R"({ name: "Say \"hi\"\\" })");
  protocol::Query full;
  full.role = "edit";
  full.text = "a";
  full.class_name = "C";
  full.ocr = "o";
  full.window = "W";
  EXPECT_EQ(query_text(full), R"({ role: "edit", text: "a", className: "C", ocr: "o", window: "W" })");
}

TEST(QueryText, WindowFilters) {
  struct Case {
    std::optional<std::string> filter;
    const char* title;
    const char* path;
    bool matches;
  };
  // A missing or blank filter lets any window through. Otherwise the filter may be part of the
  // title or of the path, in any case: the title "Untitled" has no "notepad" in it, so those rows
  // can match by path alone.
  const Case cases[] = {
      {std::nullopt, "Anything", "C:\\x.exe", true},
      {"  ", "Anything", "C:\\x.exe", true},
      {"notepad", "Untitled", "C:\\Windows\\notepad.exe", true},
      {"NOTEPAD.EXE", "Untitled", "C:\\Windows\\notepad.exe", true},
      {"Notepad.Exe", "Untitled", "C:\\Windows\\NOTEPAD.EXE", true},
      {"pad", "Untitled", "C:\\Windows\\notepad.exe", true},
      {"untit", "Untitled - Editor", "", true},
      {"calc", "Untitled", "C:\\Windows\\notepad.exe", false},
      {"notepad", "Untitled", "/usr/bin/notepad", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.value_or("<none>") + " / " + c.title);
    EXPECT_EQ(window_matches_filter(c.filter, c.title, c.path), c.matches);
  }
}

TEST(QueryText, LabelsAreClippedAt120Characters) {
  // One character over the limit: 120 are kept and the ellipsis comes on top, while a text of
  // exactly 120 stays as it is.
  std::string long_text(121, 'a');
  EXPECT_EQ(clip_label(long_text, false), std::string(120, 'a') + "\u2026");
  EXPECT_EQ(clip_label(std::string(120, 'b'), false), std::string(120, 'b'));
  EXPECT_EQ(clip_label(std::string("   "), false), std::nullopt);
  // The second argument suppresses the label whatever the text is.
  EXPECT_EQ(clip_label(std::string("secret"), true), std::nullopt);
  EXPECT_EQ(clip_label(std::nullopt, false), std::nullopt);
  // Characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 121; ++i) umlauts += "\u00e4";
  auto clipped = clip_label(umlauts, false);
  ASSERT_TRUE(clipped);
  // The clipped text has 120 letters of two UTF-8 bytes and an ellipsis of three, 243 bytes in
  // all. A cut by bytes would keep half as many letters.
  EXPECT_EQ(clipped->size(), 120u * 2 + 3);
}

}  // namespace
}  // namespace tav::desktop::uia
