// The runner's request lines: members, order, left-out members and value texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "desktop/protocol/request.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::testing::FailsWith;

// The buffer starts empty, so the returned text is exactly what one call of serialize_request
// appended. A refused request fails the running test without ending it; the caller then gets
// whatever the buffer holds, and its own comparison reports a second failure.
std::string line_of(std::uint64_t id, Op op) {
  std::string buffer;
  const Result<void> written = serialize_request(RawRequest{id, std::move(op)}, buffer);
  // The message is only evaluated when the expectation fails, so error() is never asked of a
  // result that holds a value.
  EXPECT_TRUE(written.has_value()) << written.error().text();
  return buffer;
}

// One row of the write table. The whole line is compared, so the order of members, the spelling of
// numbers and the absence of a member count as much as the values. Several rows share an id, which
// makes the name the only label that tells them apart in a report.
struct WriteCase {
  std::string name;
  std::uint64_t id;
  Op op;
  std::string line;
};

// Builds depth + 1 queries nested through within, the outermost named after the largest number.
// With depth 2 the result is "level 2" holding "level 1" holding "level 0".
Query nested_write_query(int depth) {
  Query query{.name = "level " + std::to_string(depth)};
  // At depth 0 within stays unset, which ends the recursion and also lets the innermost query show
  // that an unset within is left out of the line.
  if (depth > 0) query.within = nested_write_query(depth - 1);
  return query;
}

// Unset and empty values are not treated alike, and each treatment has its own rows. Scroll's
// element, click_button's button and notice's text are left out when unset, while read_text's
// element and screenshot's jpeg_quality are written as null. Empty args of start_app and empty
// spare of clean disappear, but empty options, rules and profiles stay as [] or {}. False flags
// vanish from a need, yet check writes both of its own.
TEST(RequestLine, WritesEachOperationWithItsMembers) {
  // Sets six members so that the nested object shows their order. The set_profiles rows, which
  // give only app, show the other five left out. The directory holds one backslash, which the
  // expected JSON line spells as two.
  const AppProfile full_profile{
      .app = "notepad.exe",
      .args = {"/a"},
      .working_dir = "C:\\work",
      .accessibility_args = {"--force-renderer-accessibility"},
      .child_processes = {"helper.exe"},
      .sap_scripting = true,
  };
  const std::vector<WriteCase> cases = {
      {"greeting", 1, op::Hello{}, R"({"id":1,"op":"hello"})"},
      {"apps", 2, op::Apps{}, R"({"id":2,"op":"apps"})"},
      {"close", 3, op::Close{}, R"({"id":3,"op":"close"})"},
      {"windows", 4, op::Windows{}, R"({"id":4,"op":"windows"})"},
      {"snapshot", 5, op::Snapshot{}, R"({"id":5,"op":"snapshot"})"},
      {"detach", 6, op::DetachToConsole{}, R"({"id":6,"op":"detach_to_console"})"},
      {"state", 7, op::State{}, R"({"id":7,"op":"state"})"},
      {"double click", 7, op::Click{3, 2}, R"({"id":7,"op":"click","element":3,"count":2})"},
      {"ready", 8, op::Ready{3, Need{.enabled = true, .pointer = PointerNeed::Click}},
       R"({"id":8,"op":"ready","element":3,"need":{"enabled":true,"pointer":"click"}})"},
      {"need without flags", 8, op::Ready{3, Need{}},
       R"({"id":8,"op":"ready","element":3,"need":{"pointer":"no"}})"},
      {"need with both flags", 8, op::Ready{1, Need{true, true, PointerNeed::Wheel}},
       R"({"id":8,"op":"ready","element":1,"need":{"enabled":true,"editable":true,"pointer":"wheel"}})"},
      {"scroll without element", 9, op::Scroll{std::nullopt, 0, 400},
       R"({"id":9,"op":"scroll","x":0.0,"y":400.0})"},
      {"scroll with element", 9, op::Scroll{4, -1.5, 2},
       R"({"id":9,"op":"scroll","element":4,"x":-1.5,"y":2.0})"},
      {"click at a point", 10, op::ClickAt{400, 12.5, 1},
       R"({"id":10,"op":"click_at","x":400.0,"y":12.5,"count":1})"},
      {"click at with button", 10, op::ClickAtButton{1e21, 0.1, 1, "right"},
       R"({"id":10,"op":"click_at_button","x":1e21,"y":0.1,"count":1,"button":"right"})"},
      {"click button without button", 11, op::ClickButton{3, 1, std::nullopt},
       R"({"id":11,"op":"click_button","element":3,"count":1})"},
      {"click button", 11, op::ClickButton{3, 1, "middle"},
       R"({"id":11,"op":"click_button","element":3,"count":1,"button":"middle"})"},
      {"read text without element", 12, op::ReadText{}, R"({"id":12,"op":"read_text","element":null})"},
      {"read text", 12, op::ReadText{7}, R"({"id":12,"op":"read_text","element":7})"},
      {"screenshot without quality", 13, op::Screenshot{},
       R"({"id":13,"op":"screenshot","jpeg_quality":null})"},
      {"screenshot", 13, op::Screenshot{80}, R"({"id":13,"op":"screenshot","jpeg_quality":80})"},
      {"frame", 14, op::Frame{1280, 70}, R"({"id":14,"op":"frame","max_width":1280,"jpeg_quality":70})"},
      {"start app by name", 15, op::StartApp{.app = "notepad"},
       R"({"id":15,"op":"start_app","app":"notepad"})"},
      {"start app with everything", 15,
       op::StartApp{.app = "notepad", .context = "run 1", .profile = full_profile, .args = {"a.txt"}},
       R"({"id":15,"op":"start_app","app":"notepad","context":"run 1","profile":{"app":"notepad.exe","args":["/a"],)"
       R"("working_dir":"C:\\work","accessibility_args":["--force-renderer-accessibility"],)"
       R"("child_processes":["helper.exe"],"sap_scripting":true},"args":["a.txt"]})"},
      {"open", 16, op::Open{"calc", "ctx"}, R"({"id":16,"op":"open","app":"calc","context":"ctx"})"},
      {"profiles in byte order of their names", 17,
       op::SetProfiles{{{"sap", AppProfile{.app = "saplogon.exe"}},
                        {"notepad", AppProfile{.app = "notepad.exe"}},
                        {"Zed", AppProfile{.app = "zed.exe"}}}},
       R"({"id":17,"op":"set_profiles","profiles":{"Zed":{"app":"zed.exe"},"notepad":{"app":"notepad.exe"},)"
       R"("sap":{"app":"saplogon.exe"}}})"},
      {"no profiles", 17, op::SetProfiles{}, R"({"id":17,"op":"set_profiles","profiles":{}})"},
      {"empty query", 18, op::Find{Query{}}, R"({"id":18,"op":"find","query":{}})"},
      {"query members in declared order", 18,
       op::Find{Query{.role = "button",
                      .name = "OK",
                      .text = "t",
                      .automation_id = "ok",
                      .class_name = "Button",
                      .ocr = "o",
                      .window = "Save",
                      .exact = true}},
       R"({"id":18,"op":"find","query":{"role":"button","name":"OK","text":"t","automationId":"ok",)"
       R"("className":"Button","ocr":"o","window":"Save","exact":true}})"},
      {"within chain", 18, op::ReadTable{nested_write_query(2)},
       R"({"id":18,"op":"read_table","query":{"name":"level 2","within":{"name":"level 1",)"
       R"("within":{"name":"level 0"}}}})"},
      {"no dismiss rules", 19, op::SetDismissRules{}, R"({"id":19,"op":"set_dismiss_rules","rules":[]})"},
      {"dismiss rules", 19,
       op::SetDismissRules{{DismissRule{.window = "Save"},
                            DismissRule{.window = "Error", .click = Query{.name = "OK"}, .press = "{ESC}"}}},
       R"({"id":19,"op":"set_dismiss_rules","rules":[{"window":"Save"},)"
       R"({"window":"Error","click":{"name":"OK"},"press":"{ESC}"}]})"},
      {"select without options", 20, op::Select{5, {}},
       R"({"id":20,"op":"select","element":5,"options":[]})"},
      {"check writes both flags", 21, op::Check{5, false, false},
       R"({"id":21,"op":"check","element":5,"checked":false,"click":false})"},
      {"clean without members", 22, op::Clean{}, R"({"id":22,"op":"clean"})"},
      {"clean", 22, op::Clean{-5, {"explorer.exe"}},
       R"({"id":22,"op":"clean","since_ms":-5,"spare":["explorer.exe"]})"},
      {"largest element id", 23, op::Hover{4294967295}, R"({"id":23,"op":"hover","element":4294967295})"},
      {"drag", 24, op::Drag{1, 2}, R"({"id":24,"op":"drag","from":1,"to":2})"},
      {"fill", 25, op::Fill{1, "x"}, R"({"id":25,"op":"fill","element":1,"value":"x"})"},
      {"clear", 26, op::Clear{1}, R"({"id":26,"op":"clear","element":1})"},
      {"press", 27, op::Press{"Ctrl+S"}, R"({"id":27,"op":"press","key":"Ctrl+S"})"},
      {"notice without text", 28, op::Notice{}, R"({"id":28,"op":"notice"})"},
      {"notice", 28, op::Notice{"running"}, R"({"id":28,"op":"notice","text":"running"})"},
      {"text escapes", 29, op::Type{"a\"b\\c\nd\x01/\xC3\xA4\t"},
       "{\"id\":29,\"op\":\"type\",\"text\":\"a\\\"b\\\\c\\nd\\u0001/\xC3\xA4\\t\"}"},
      {"largest request id", 18446744073709551615u, op::Hello{},
       R"({"id":18446744073709551615,"op":"hello"})"},
  };
  for (const WriteCase& test : cases) {
    SCOPED_TRACE(test.name);
    // An expectation rather than an assertion, so one wrong row does not hide the rows after it.
    EXPECT_EQ(line_of(test.id, test.op), test.line);
  }
}

// The line goes behind whatever the buffer already holds, with no separator before it and no
// newline after it. Several requests can therefore be gathered in one buffer, but the line ends
// are left to the caller.
TEST(RequestLine, AppendsToTheBufferWithoutALineEnd) {
  std::string buffer = "before";
  ASSERT_TRUE(serialize_request(RawRequest{1, op::Hello{}}, buffer).has_value());
  EXPECT_EQ(buffer, R"(before{"id":1,"op":"hello"})");
}

// JSON has no spelling for NaN or the infinities, so the request is refused with a message that
// names the operation, the member and the value.
TEST(RequestLine, RefusesCoordinatesThatJsonCannotCarry) {
  // Written as null, such a line would be answered under id 0 and its request left to time out.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row has exactly one coordinate that is not finite, so the message must name that one: in
  // the second row x is 1 and y is -inf, and y is reported.
  const struct {
    Op op;
    std::string message;
  } cases[] = {
      {op::ClickAt{nan, 1, 1}, "cannot send click_at: x is NaN, not a finite number"},
      {op::ClickAtButton{1, -inf, 1, "left"}, "cannot send click_at_button: y is -inf, not a finite number"},
      {op::Scroll{3, 0, inf}, "cannot send scroll: y is inf, not a finite number"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    // Text already in the buffer makes a partial write visible. In the last two rows x is finite,
    // so a writer that appended members as it went would leave half a line behind before it met y.
    std::string buffer = "kept";
    EXPECT_THAT(serialize_request(RawRequest{1, test.op}, buffer), FailsWith(test.message));
    EXPECT_EQ(buffer, "kept");
  }
}

// The name depends on the kind of operation alone, so default-built values are enough here. It is
// the same text that stands behind "op" in the request line.
TEST(RequestLine, NamesEveryOperation) {
  EXPECT_EQ(op_name(op::StartApp{}), "start_app");
  EXPECT_EQ(op_name(op::ClickAtButton{}), "click_at_button");
  EXPECT_EQ(op_name(op::Clean{}), "clean");
}

}  // namespace
}  // namespace tav::desktop::protocol
