// Elements, windows, apps and their rectangles; element handles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "answer_testing.h"
#include "desktop/protocol/elements.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::desktop::testing::decoded;
using ::tav::desktop::testing::encoded;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// The base record that the tests below change. Its x is negative, as on a monitor to the left of
// the main one, so coordinates have to be signed. Automation id, class name and value keep their
// defaults.
Element ok_button() {
  return Element{
      .id = 1,
      .role = "button",
      .name = "OK",
      .visible = true,
      .enabled = true,
      .bounds = Rect{-1920, 20, 300, 40},
      .window = "Save As",
  };
}

// The automation id and the class name are plain texts whose empty value means absent, so they are
// left out when empty. The value is optional, so an empty one is written: an empty input field
// differs from an element without a value. A window's empty process name is written too.
TEST(ElementRecords, WriteMembersSortedByName) {
  Element full = ok_button();
  full.automation_id = "1";
  full.class_name = "Button";
  full.value = "";
  const struct {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty automation id and class name are left out", encoded(ok_button()),
       R"({"bounds":{"height":40,"width":300,"x":-1920,"y":20},"enabled":true,"id":1,"name":"OK",)"
       R"("role":"button","visible":true,"window":"Save As"})"},
      {"an empty value is written", encoded(full),
       R"({"automationId":"1","bounds":{"height":40,"width":300,"x":-1920,"y":20},"className":"Button",)"
       R"("enabled":true,"id":1,"name":"OK","role":"button","value":"","visible":true,"window":"Save As"})"},
      {"window", encoded(Window{"Untitled", 42, "", Rect{0, 0, 10, 10}}),
       R"({"bounds":{"height":10,"width":10,"x":0,"y":0},"process":"","process_id":42,"title":"Untitled"})"},
      {"app", encoded(App{"notepad", "Notepad", {}, "exe", "C:\\notepad.exe"}),
       R"({"aliases":[],"kind":"exe","name":"notepad","target":"C:\\notepad.exe","title":"Notepad"})"},
      {"nothing found", encoded(std::optional<Element>()), "null"},
      {"no windows", encoded(std::vector<Window>()), "[]"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.text, test.expected);
  }
}

// The array form follows the declaration order, with two empty texts for the automation id and
// class name and null for the value. Bounds can be an array inside an object. "focused" is not a
// member of an element and is skipped.
TEST(ElementRecords, ReadTheFormsTheRunnerAccepts) {
  const std::string rect = R"("bounds":{"x":-1920,"y":20,"width":300,"height":40})";
  const std::string rest = R"("visible":true,"enabled":true,"window":"Save As")";
  Element with_empty_value = ok_button();
  with_empty_value.value = "";
  const struct {
    std::string text;
    Element element;
  } cases[] = {
      {R"({"id":1,"role":"button","name":"OK",)" + rect + "," + rest + "}", ok_button()},
      {R"({"id":1,"role":"button","name":"OK","value":null,"focused":true,)" + rect + "," + rest + "}",
       ok_button()},
      {R"({"id":1,"role":"button","name":"OK","value":"",)" + rect + "," + rest + "}", with_empty_value},
      {R"({"id":1,"role":"button","name":"OK","bounds":[-1920,20,300,40],)" + rest + "}", ok_button()},
      {R"([1,"button","OK","","",null,true,true,[-1920,20,300,40],"Save As"])", ok_button()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_THAT(decoded<Element>(test.text), HasValue(test.element));
  }
  // The largest 32-bit id must survive the way out and back, which a signed 32-bit number in
  // between would break.
  Element largest = ok_button();
  largest.id = 4294967295;
  EXPECT_THAT(decoded<Element>(encoded(largest)), HasValue(largest));
}

// When several members are missing, the first in declaration order is named: the second case lacks
// both id and window, and the message speaks of id. A bad value in a member that is present is
// reported before missing ones, so {"id":-1} complains about the id and not about the role.
TEST(ElementRecords, RefuseWhatTheyCannotRead) {
  const std::string rect = R"("bounds":{"x":0,"y":0,"width":1,"height":1})";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"id":1,"role":"r","name":"n","visible":true,"enabled":true,)" + rect + "}",
       "missing field `window`"},
      {R"({"role":"r","name":"n","visible":true,"enabled":true,)" + rect + "}", "missing field `id`"},
      {R"({"id":1,"role":"r","name":"n","automationId":null,"visible":true,"enabled":true,"window":"",)" +
           rect + "}",
       "automationId: invalid type: null, expected a string"},
      {R"({"id":-1})", "id: invalid value: integer `-1`, expected u32"},
      {R"({"id":4294967296})", "id: invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"role":"r","name":"n","visible":true,"enabled":true,"window":"","bounds":[1,2,3]})",
       "bounds: invalid length 3, expected struct Rect with 4 elements"},
      {R"({"id":1,"role":"r","name":"n","visible":true,"enabled":true,"window":"","bounds":[1,2,3,4,5]})",
       "bounds: invalid length 5, expected fewer elements in array"},
      {R"({"id":1,"bounds":{"x":0,"y":0,"width":2147483648,"height":1}})",
       "bounds.width: invalid value: integer `2147483648`, expected i32"},
      {R"({"id":1,"bounds":{"x":10.0,"y":0,"width":1,"height":1}})",
       "bounds.x: invalid type: floating point `10.0`, expected i32"},
      {R"([1,"r","n"])", "invalid length 6, expected struct Element with 10 elements"},
      {R"([1,"r","n","a","c",null])", "invalid length 6, expected struct Element with 10 elements"},
      {R"("button")", R"(invalid type: string "button", expected struct Element)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_THAT(decoded<Element>(test.text), FailsWith(test.message));
  }
}

// Null stands for "nothing found" only where a single optional element is expected. A list with no
// entries must be [], and null is refused for it. An app needs its aliases even if there are none.
TEST(ElementRecords, ReadListsAndTheAnswerOfFind) {
  EXPECT_THAT(decoded<std::optional<Element>>("null"), HasValue(std::optional<Element>()));
  EXPECT_THAT(decoded<std::vector<App>>("[]"), HasValue(std::vector<App>()));
  EXPECT_THAT(decoded<std::vector<Window>>("[]"), HasValue(std::vector<Window>()));
  EXPECT_THAT(decoded<std::vector<App>>("null"), FailsWith("invalid type: null, expected a sequence"));
  EXPECT_THAT(decoded<App>(R"({"name":"n","title":"t","aliases":[],"kind":"exe","target":"x"})"),
              HasValue(App{"n", "t", {}, "exe", "x"}));
  EXPECT_THAT(decoded<App>(R"({"name":"n","title":"t","kind":"exe","target":"x"})"),
              FailsWith("missing field `aliases`"));
  // The first window is complete, so the error names the second entry, counted from zero.
  EXPECT_THAT(
      decoded<std::vector<Window>>(R"([{"title":"","process_id":1,"process":"","bounds":[0,0,0,0]},5])"),
      FailsWith("[1]: invalid type: integer `5`, expected struct Window"));
}

// This output keeps the members in declaration order, name first, unlike the compact answers,
// which sort them. The indent is two blanks a level, and an empty list stays on its line as [].
TEST(ElementRecords, PrintTheAppListIndented) {
  EXPECT_EQ(apps_to_json({}), "[]");
  const std::vector<App> apps = {
      App{"notepad", "Notepad", {}, "exe", "C:\\Windows\\notepad.exe"},
      App{"order-entry", "Order Entry", {"Order Entry", "oe.exe"}, "profile", "oe.exe"},
  };
  EXPECT_EQ(apps_to_json(apps), R"([
  {
    "name": "notepad",
    "title": "Notepad",
    "aliases": [],
    "kind": "exe",
    "target": "C:\\Windows\\notepad.exe"
  },
  {
    "name": "order-entry",
    "title": "Order Entry",
    "aliases": [
      "Order Entry",
      "oe.exe"
    ],
    "kind": "profile",
    "target": "oe.exe"
  }
])");
}

// Handle 0 is not given out: the count starts at 1 and returns to 1 after 0x7FFFFFFF. The next
// number, 0x80000000, would have the high bit set, and is_sap_handle would take an automation
// handle for a SAP one.
TEST(ElementHandles, AutomationHandlesStartAtOneAndNeverReachTheSapBit) {
  HandleCounter fresh(HandleCounter::Kind::Automation);
  EXPECT_EQ(fresh.next(), 1u);
  EXPECT_EQ(fresh.next(), 2u);
  // Past 2^31 - 1 the count would name SAP GUI handles.
  auto counter = HandleCounter::resuming_after_for_test(HandleCounter::Kind::Automation, 0x7FFF'FFFE);
  EXPECT_EQ(counter.next(), 0x7FFF'FFFFu);
  EXPECT_EQ(counter.next(), 1u);
  EXPECT_FALSE(is_sap_handle(0x7FFF'FFFF));
}

// A SAP handle is the count with the high bit added. When the count wraps it goes to 1, not to 0,
// so the handle after the last is 2147483648 + 1 = 2147483649. After a wrap, of either kind,
// numbers repeat, so a handle is not unique for ever.
TEST(ElementHandles, SapHandlesCarryTheHighBitAndAreNeverTheBitAlone) {
  HandleCounter fresh(HandleCounter::Kind::Sap);
  const std::uint32_t first = fresh.next();
  EXPECT_GT(first, 2147483648u);
  EXPECT_TRUE(is_sap_handle(first));
  auto counter = HandleCounter::resuming_after_for_test(HandleCounter::Kind::Sap, 0x7FFF'FFFF);
  EXPECT_EQ(counter.next(), 2147483649u);
}

}  // namespace
}  // namespace tav::desktop::protocol
