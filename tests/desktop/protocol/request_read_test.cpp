// The worker's reading of request lines: what each operation accepts, and the texts of refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/protocol/request.h"
#include "desktop/protocol/response.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One accepted line and the operation it must read as. The request number is not stored: the loop
// compares with id 1, so each row's line has to carry that id.
struct ReadCase {
  std::string line;
  Op op;
};

// Builds a chain of depth + 1 queries, each with the role "pane" and all but the innermost holding
// the next in `within`. A depth of 2 gives three panes. It has to stay in step with
// nested_query_text, which writes the same chain as JSON; the read_table row compares the two at
// depth 12, which is thirteen nested queries.
Query nested_query(int depth) {
  Query query{.role = "pane"};
  if (depth > 0) query.within = nested_query(depth - 1);
  return query;
}

// Depth must be zero or more, as only 0 ends the recursion. Depth 1 gives
// {"role":"pane","within":{"role":"pane"}}.
std::string nested_query_text(int depth) {
  if (depth == 0) return R"({"role":"pane"})";
  return R"({"role":"pane","within":)" + nested_query_text(depth - 1) + "}";
}

// Many rows pin leniency rather than the plain form. For an optional member, null means the same
// as absent. If a member is repeated, the last one counts and an earlier one is not even checked:
// "key":5 followed by "key":"b" reads as "b". Member names match by exact spelling, so in a query
// "Name" and "automation_id" are skipped as unknown, while "automationId" is read.
TEST(RequestReading, ReadsTheForms) {
  // Numbers for `op` are zero-based positions in the operation list, so 9 is click and 31 is
  // clean. A non-null button turns the names click and click_at into their button forms, but the
  // number 9 stays Click and drops the button. Structs may also come as arrays in declared order,
  // with trailing optional members left out: ["button","OK"] fills role and name. A pointer need
  // with the tag "always" may be a one-member map whose content is null or an empty map.
  const std::vector<ReadCase> cases = {
      // Members of an operation without members are ignored, whatever they hold.
      {R"({"id":1,"op":"hello","extra":[1,{"a":null}],"x":null})", op::Hello{}},
      // A position names the operation; the tag may stand anywhere.
      {R"({"id":1,"op":9,"element":3,"count":1})", op::Click{3, 1}},
      {R"({"id":1,"op":31})", op::Clean{}},
      {R"({"count":1,"element":4,"id":1,"op":"click"})", op::Click{4, 1}},
      {R"({"id":1,"op":"click","element":4294967295,"count":0})", op::Click{4294967295, 0}},
      {R"({"id":1,"op":"click_at","x":10,"y":10.5,"count":1})", op::ClickAt{10.0, 10.5, 1}},
      {R"({"id":1,"op":"click_at","x":-3,"y":1e2,"count":1})", op::ClickAt{-3.0, 100.0, 1}},
      // A mouse button beside click or click_at selects the form with a button.
      {R"({"id":1,"op":"click","element":2,"count":1,"button":"right"})", op::ClickButton{2, 1, "right"}},
      {R"({"id":1,"op":"click_at","x":1,"y":2,"count":1,"button":"middle"})",
       op::ClickAtButton{1, 2, 1, "middle"}},
      {R"({"id":1,"op":"click","element":2,"count":1,"button":null})", op::Click{2, 1}},
      {R"({"id":1,"op":9,"element":2,"count":1,"button":"right"})", op::Click{2, 1}},
      {R"({"id":1,"op":"click_button","element":2,"count":1})", op::ClickButton{2, 1, std::nullopt}},
      {R"({"id":1,"op":"click_at_button","x":0,"y":0,"count":2,"button":null})",
       op::ClickAtButton{0, 0, 2, std::nullopt}},
      {R"({"id":1,"op":"open","app":"calc","context":null})", op::Open{"calc", std::nullopt}},
      {R"({"id":1,"op":"start_app","app":"calc"})", op::StartApp{.app = "calc"}},
      {R"({"id":1,"op":"start_app","app":"calc","profile":null,"args":[]})", op::StartApp{.app = "calc"}},
      {R"({"id":1,"op":"start_app","app":"n","profile":{"app":"notepad.exe"}})",
       op::StartApp{.app = "n", .profile = AppProfile{.app = "notepad.exe"}}},
      {R"({"id":1,"op":"start_app","app":"n","profile":{"app":"a","working_dir":null,"sap_scripting":true}})",
       op::StartApp{.app = "n", .profile = AppProfile{.app = "a", .sap_scripting = true}}},
      {R"({"id":1,"op":"start_app","app":"n","profile":{"app":"a","app":"b"}})",
       op::StartApp{.app = "n", .profile = AppProfile{.app = "b"}}},
      {R"({"id":1,"op":"start_app","app":"n","profile":["notepad.exe"]})",
       op::StartApp{.app = "n", .profile = AppProfile{.app = "notepad.exe"}}},
      {R"({"id":1,"op":"start_app","app":"n","profile":["a",["x"],"w",[],["c"],true]})",
       op::StartApp{.app = "n",
                    .profile = AppProfile{.app = "a",
                                          .args = {"x"},
                                          .working_dir = "w",
                                          .child_processes = {"c"},
                                          .sap_scripting = true}}},
      {R"({"id":1,"op":"set_profiles","profiles":{"a":{"app":"x"},"a":{"app":"y"}}})",
       op::SetProfiles{{{"a", AppProfile{.app = "y"}}}}},
      {R"({"id":1,"op":"set_profiles","profiles":{}})", op::SetProfiles{}},
      {R"({"id":1,"op":"find","query":{}})", op::Find{}},
      {R"({"id":1,"op":"find","query":{"role":"button","extra":5}})", op::Find{Query{.role = "button"}}},
      {R"({"id":1,"op":"find","query":{"name":null,"exact":false}})", op::Find{}},
      {R"({"id":1,"op":"find","query":{"name":5,"name":"x"}})", op::Find{Query{.name = "x"}}},
      {R"({"id":1,"op":"find","query":{"Name":"x","automation_id":"y"}})", op::Find{}},
      {R"({"id":1,"op":"find","query":["button","OK"]})", op::Find{Query{.role = "button", .name = "OK"}}},
      {R"({"id":1,"op":"find","query":{"automationId":"a","className":"c","ocr":"o","window":"w","text":"t"}})",
       op::Find{Query{.text = "t", .automation_id = "a", .class_name = "c", .ocr = "o", .window = "w"}}},
      {R"({"id":1,"op":"read_table","query":)" + nested_query_text(12) + "}",
       op::ReadTable{nested_query(12)}},
      {R"({"id":1,"op":"ready","element":1,"need":{}})", op::Ready{1, Need{}}},
      {R"({"id":1,"op":"ready","element":1,"need":[true,false,"wheel"]})",
       op::Ready{1, Need{true, false, PointerNeed::Wheel}}},
      {R"({"id":1,"op":"ready","element":1,"need":{"enabled":true,"more":1}})",
       op::Ready{1, Need{.enabled = true}}},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{"always":null}}})",
       op::Ready{1, Need{.pointer = PointerNeed::Always}}},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{"always":{}}}})",
       op::Ready{1, Need{.pointer = PointerNeed::Always}}},
      {R"({"id":1,"op":"scroll","x":1,"y":2})", op::Scroll{std::nullopt, 1, 2}},
      {R"({"id":1,"op":"scroll","element":null,"x":1,"y":2})", op::Scroll{std::nullopt, 1, 2}},
      {R"({"id":1,"op":"select","element":1,"options":[]})", op::Select{1, {}}},
      {R"({"id":1,"op":"press","key":"a","jpeg_quality":"x","Key":5})", op::Press{"a"}},
      {R"({"id":1,"op":"press","key":5,"key":"b"})", op::Press{"b"}},
      {R"({"id":1,"op":"screenshot"})", op::Screenshot{}},
      {R"({"id":1,"op":"screenshot","jpeg_quality":null})", op::Screenshot{}},
      {R"({"id":1,"op":"screenshot","jpeg_quality":255})", op::Screenshot{255}},
      {R"({"id":1,"op":"frame","max_width":0,"jpeg_quality":0})", op::Frame{0, 0}},
      {R"({"id":1,"op":"frame","max_width":4294967295,"jpeg_quality":80})", op::Frame{4294967295, 80}},
      {R"({"id":1,"op":"read_text"})", op::ReadText{}},
      {R"({"id":1,"op":"read_text","element":null})", op::ReadText{}},
      {R"({"id":1,"op":"notice","text":null})", op::Notice{}},
      {R"({"id":1,"op":"clean"})", op::Clean{}},
      {R"({"id":1,"op":"clean","since_ms":-5,"spare":["a"]})", op::Clean{-5, {"a"}}},
      {R"({"id":1,"op":"clean","since_ms":9223372036854775807})", op::Clean{9223372036854775807, {}}},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[]})", op::SetDismissRules{}},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[{"window":"Save","title":[1]}]})",
       op::SetDismissRules{{DismissRule{.window = "Save"}}}},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[["Save",null,"{ESC}"]]})",
       op::SetDismissRules{{DismissRule{.window = "Save", .press = "{ESC}"}}}},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[{"window":"E","click":{"name":"OK"}}]})",
       op::SetDismissRules{{DismissRule{.window = "E", .click = Query{.name = "OK"}}}}},
  };
  for (const ReadCase& test : cases) {
    SCOPED_TRACE(test.line);
    // The comparison covers the kind of operation as well as its members, so a Click where
    // ClickButton was expected fails even if element and count agree. Members left out of a row's
    // initializer are compared at their defaults, which is how the rows show that an ignored
    // member left no trace.
    EXPECT_THAT(deserialize_request(test.line), HasValue(RawRequest{1, test.op}));
  }
}

// The number is the largest 64-bit unsigned value, 2^64 - 1. A reader that went through a double
// would round it to 2^64, so this shows that ids stay integers all the way. The line also has
// blanks at both ends and puts `id` after `op`, and neither may matter.
TEST(RequestReading, KeepsTheRequestNumber) {
  EXPECT_THAT(deserialize_request(R"(  {"op":"state","id":18446744073709551615} )"),
              HasValue(RawRequest{18446744073709551615u, op::State{}}));
}

// A line that must be refused and the error text expected for it.
struct RefusalCase {
  std::string line;
  std::string message;
};

// Several lines hold two mistakes, and the expected text fixes which one is reported. An id of -1
// beside the unknown name "Click" reports the id. A click with only "count":-1 reports the count
// and not the missing element, because present values are read first. A frame with max_width -1
// and jpeg_quality 300 reports the 300, although max_width comes first in the line and in the
// declaration: members are checked in byte order of their names, and j sorts before m.
TEST(RequestReading, RefusesWithTheReadersTexts) {
  // The names stand in declared order, which is also the order of the array form of a profile.
  // Adding or moving a member therefore changes this text, the count of 6 in the length messages
  // and the meaning of the array rows above.
  const std::string profile_names =
      "expected one of `app`, `args`, `working_dir`, `accessibility_args`, `child_processes`, "
      "`sap_scripting`";
  // "Invalid value" is for a number of the right kind but out of range, "invalid type" for another
  // kind. So 4294967296, one past the largest u32, is an invalid value, while 3.0 is an invalid
  // type for u32 even though it is whole. The reverse is allowed: an f64 member takes the integer
  // 10. For `op`, 32 is an invalid value, being one past the last position, but -1 is an invalid
  // type. Arrays have two length messages: one for too few entries to fill the required members,
  // naming the struct, and one for too many.
  const std::vector<RefusalCase> cases = {
      // The envelope: errors of `id` come first, then those of `op`.
      {R"([1])", "invalid type: sequence, expected struct RawRequest"},
      {R"("hello")", R"(invalid type: string "hello", expected struct RawRequest)"},
      {R"(5)", "invalid type: integer `5`, expected struct RawRequest"},
      {R"({"op":"hello"})", "missing field `id`"},
      {R"({"id":-1,"op":"Click"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"op":"hello"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1})", "missing field `op`"},
      {R"({"id":1,"op":32})", "invalid value: integer `32`, expected variant index 0 <= i < 32"},
      {R"({"id":1,"op":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"id":1,"op":9.0})", "invalid type: floating point `9.0`, expected variant identifier"},
      {R"({"id":1,"op":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"id":1,"op":null})", "invalid type: null, expected variant identifier"},
      {R"({"id":1,"op":["click"]})", "invalid type: sequence, expected variant identifier"},
      // Element ids, counts and widths.
      {R"({"id":1,"op":"click","element":4294967296,"count":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"op":"click","element":-1,"count":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":1,"op":"click","element":3.0,"count":1})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"id":1,"op":"click","element":"3","count":1})", R"(invalid type: string "3", expected u32)"},
      {R"({"id":1,"op":"click","element":null,"count":1})", "invalid type: null, expected u32"},
      {R"({"id":1,"op":"click_at","x":"10","y":1,"count":1})", R"(invalid type: string "10", expected f64)"},
      {R"({"id":1,"op":"click_at","x":null,"y":1,"count":1})", "invalid type: null, expected f64"},
      // Values are read before missing members are looked for; missing ones in declared order.
      {R"({"id":1,"op":"click"})", "missing field `element`"},
      {R"({"id":1,"op":"click","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":1,"op":"check","element":1,"checked":true})", "missing field `click`"},
      {R"({"id":1,"op":"check","element":1,"checked":1,"click":true})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":1,"op":"scroll","x":1})", "missing field `y`"},
      {R"({"id":1,"op":"open","app":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"op":"open","context":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"op":"start_app","app":"a","args":null})", "invalid type: null, expected a sequence"},
      {R"({"id":1,"op":"start_app","app":"a","args":["x",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":1,"op":"set_profiles","profiles":5})", "invalid type: integer `5`, expected a map"},
      {R"({"id":1,"op":"set_profiles","profiles":null})", "invalid type: null, expected a map"},
      // App profiles refuse other member names and check in byte order of the names.
      {R"({"id":1,"op":"start_app","app":"a","profile":{"app":"x","extra":1}})",
       "unknown field `extra`, " + profile_names},
      {R"({"id":1,"op":"start_app","app":"a","profile":{"Args":[],"args":null,"working_dir":5}})",
       "unknown field `Args`, " + profile_names},
      {R"({"id":1,"op":"start_app","app":"a","profile":{"args":null,"working_dir":5}})",
       "invalid type: null, expected a sequence"},
      {R"({"id":1,"op":"set_profiles","profiles":{"n":{"args":[]}}})", "missing field `app`"},
      {R"({"id":1,"op":"set_profiles","profiles":{"n":{"app":"x","sap_scripting":"yes"}}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"id":1,"op":"start_app","app":"a","profile":[]})",
       "invalid length 0, expected struct AppProfile with 6 elements"},
      {R"({"id":1,"op":"start_app","app":"a","profile":["a",[],null,[],[],false,1]})",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"id":1,"op":"start_app","app":"a","profile":"notepad"})",
       R"(invalid type: string "notepad", expected struct AppProfile)"},
      // Dismiss rules.
      {R"({"id":1,"op":"set_dismiss_rules"})", "missing field `rules`"},
      {R"({"id":1,"op":"set_dismiss_rules","rules":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[{"Window":"x"}]})", "missing field `window`"},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[[]]})",
       "invalid length 0, expected struct DismissRule with 3 elements"},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[["a",null,null,null]]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[5]})",
       "invalid type: integer `5`, expected struct DismissRule"},
      {R"({"id":1,"op":"set_dismiss_rules","rules":[{"window":"a","click":5}]})",
       "invalid type: integer `5`, expected struct Query"},
      // Queries and needs.
      {R"({"id":1,"op":"find"})", "missing field `query`"},
      {R"({"id":1,"op":"find","query":null})", "invalid type: null, expected struct Query"},
      {R"({"id":1,"op":"find","query":{"exact":null}})", "invalid type: null, expected a boolean"},
      {R"({"id":1,"op":"find","query":{"exact":"yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"id":1,"op":"find","query":{"role":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"op":"find","query":{"within":{"within":{"name":[]}}}})",
       "invalid type: sequence, expected a string"},
      {R"({"id":1,"op":"find","query":[null,null,null,null,null,null,null,null,false,null]})",
       "invalid length 10, expected 9 elements in sequence"},
      {R"({"id":1,"op":"ready","element":1,"need":"x"})",
       R"(invalid type: string "x", expected struct Need)"},
      {R"({"id":1,"op":"ready","element":1,"need":{"enabled":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":"hover"}})",
       "unknown variant `hover`, expected one of `no`, `always`, `click`, `wheel`"},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":"CLICK"}})",
       "unknown variant `CLICK`, expected one of `no`, `always`, `click`, `wheel`"},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{"always":1}}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":{"no":null,"click":null}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":1,"op":"ready","element":1,"need":{"pointer":5}})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"id":1,"op":"ready","element":1,"need":[false,false,"no",1]})",
       "invalid length 4, expected 3 elements in sequence"},
      // The nine operations with members of their own readers.
      {R"({"id":1,"op":"press"})", "missing field `key`"},
      {R"({"id":1,"op":"press","Key":"a"})", "missing field `key`"},
      {R"({"id":1,"op":"type","text":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"op":"screenshot","jpeg_quality":256})", "invalid value: integer `256`, expected u8"},
      {R"({"id":1,"op":"screenshot","jpeg_quality":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"id":1,"op":"screenshot","jpeg_quality":90.5})",
       "invalid type: floating point `90.5`, expected u8"},
      {R"({"id":1,"op":"screenshot","jpeg_quality":80.0})",
       "invalid type: floating point `80.0`, expected u8"},
      {R"({"id":1,"op":"frame","max_width":10,"jpeg_quality":null})", "invalid type: null, expected u8"},
      {R"({"id":1,"op":"frame","jpeg_quality":80})", "missing field `max_width`"},
      {R"({"id":1,"op":"frame"})", "missing field `max_width`"},
      {R"({"id":1,"op":"frame","max_width":4294967296,"jpeg_quality":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"op":"frame","max_width":1.5,"jpeg_quality":1})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":1,"op":"frame","max_width":-1,"jpeg_quality":300})",
       "invalid value: integer `300`, expected u8"},
      {R"({"id":1,"op":"read_text","element":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":1,"op":"read_table"})", "missing field `query`"},
      {R"({"id":1,"op":"notice","text":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":1,"op":"clean","since_ms":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":1,"op":"clean","since_ms":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":1,"op":"clean","spare":null})", "invalid type: null, expected a sequence"},
      {R"({"id":1,"op":"clean","spare":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"id":1,"op":"clean","since_ms":"x","spare":null})", R"(invalid type: string "x", expected i64)"},
  };
  for (const RefusalCase& test : cases) {
    // Names the line in a failure, since many rows share the same expected message.
    SCOPED_TRACE(test.line);
    EXPECT_THAT(deserialize_request(test.line), FailsWith(test.message));
  }
}

// Operation names are matched exactly, without folding case or trimming blanks. The refused name
// is repeated in the message as it was given, so the leading blank of " click" has to show up
// between the backticks.
TEST(RequestReading, ListsEveryOperationForAnUnknownName) {
  // This order is the numbering used when `op` is a number: counting from 0, `click` is 9 and
  // `clean` is 31. Inserting an operation before the end renumbers those after it, so the rows
  // with numeric tags and the bound of 32 in the refusal table would have to change together with
  // this list.
  const std::string names =
      "expected one of `hello`, `apps`, `open`, `start_app`, `set_profiles`, `close`, `find`, `ready`, "
      "`windows`, "
      "`click`, `click_button`, `click_at`, `click_at_button`, `drag`, `fill`, `clear`, `hover`, `check`, "
      "`select`, "
      "`scroll`, `press`, `type`, `screenshot`, `frame`, `snapshot`, `read_text`, `read_table`, "
      "`set_dismiss_rules`, `detach_to_console`, `state`, `notice`, `clean`";
  EXPECT_THAT(deserialize_request(R"({"id":1,"op":"Click"})"),
              FailsWith("unknown variant `Click`, " + names));
  EXPECT_THAT(deserialize_request(R"({"id":1,"op":" click"})"),
              FailsWith("unknown variant ` click`, " + names));
}

// These lines fail as JSON, before any member of the request is looked at, so the messages carry a
// position instead of an expected type. Columns count bytes from 1, and a line that ends too early
// is reported at its length: 0 for the empty line, 17 for the one cut off after "hel".
TEST(RequestReading, RefusesHostileLines) {
  // The nesting limit is hit on entering level 128. With 200 bare brackets that is column 128. In
  // the find line the outer object is already one level and its text before the brackets takes 28
  // bytes, so the 127th bracket is the one refused, at column 28 + 127 = 155. The last row is an
  // ordinary literal and not a raw one because \xff must become a single byte; it stands at column
  // 29, right after the opening quote of the text.
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":1,"op":"hel)", "EOF while parsing a string at line 1 column 17"},
      {R"({"id":1,"op":"hello"} {})", "trailing characters at line 1 column 23"},
      {R"({"id":1,"op":"hello",})", "trailing comma at line 1 column 22"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
      {R"({"id":1,"op":"find","query":)" + std::string(130, '[') + std::string(130, ']') + "}",
       "recursion limit exceeded at line 1 column 155"},
      {"{\"id\":1,\"op\":\"type\",\"text\":\"\xff\"}", "invalid UTF-8 in string at line 1 column 29"},
  };
  for (const auto& test : cases) {
    // Cut to 40 characters so that the rows with long runs of brackets don't flood the failure
    // output. An empty line is fine here, as substr accepts position 0 on an empty string.
    SCOPED_TRACE(test.line.substr(0, 40));
    EXPECT_THAT(deserialize_request(test.line), FailsWith(test.message));
  }
}

// The line has a readable id of 9, yet the answer goes out under 0. A failed read yields just an
// error, with no request and so no id to answer under.
TEST(RequestReading, AnswersAnUnreadableLineUnderIdZero) {
  const Result<RawRequest> request = deserialize_request(R"({"id":9,"op":"press"})");
  // An assertion that ends the test, because error() below is only meaningful when the read
  // failed.
  ASSERT_FALSE(request.has_value());
  std::string line;
  serialize_response(unreadable_request_response(request.error().text()), line);
  // The exact text shows that the reader's message is passed on behind the prefix "unreadable
  // request: " and that a failed answer has no `ok` member.
  EXPECT_EQ(line, R"({"id":0,"err":{"kind":"error","message":"unreadable request: missing field `key`"}})");
}

// Compares requests and not text, so the writer is free to choose among the forms that the reader
// takes for the same request, such as leaving out an absent optional member or writing it as null.
TEST(RequestReading, ReadsBackWhatTheRunnerWrites) {
  // The operations are picked for what could get lost on the way: a query inside another with
  // `exact` set on both, a button form that must not come back as plain click_at, a query within a
  // dismiss rule, and absent optional members in Screenshot, ReadText and Clean. The coordinate
  // 1e-7 has no exact binary form, so the writer must give enough digits to restore the same
  // double.
  const std::vector<Op> ops = {
      op::StartApp{
          .app = "n",
          .context = "c",
          .profile = AppProfile{.app = "a", .args = {"1"}, .working_dir = "w", .sap_scripting = true},
          .args = {"x"}},
      op::Find{Query{.role = "edit", .within = Query{.window = "Main", .exact = true}, .exact = true}},
      op::Ready{7, Need{true, true, PointerNeed::Always}},
      op::ClickAtButton{-0.25, 1e-7, 3, "left"},
      op::SetDismissRules{{DismissRule{.window = "w", .click = Query{.ocr = "Close"}, .press = "p"}}},
      op::Clean{std::nullopt, {"a", "b"}},
      op::Screenshot{},
      op::ReadText{},
  };
  for (const Op& op : ops) {
    std::string line;
    // Writing can fail, and then there is no line worth reading back, so a failure here ends the
    // whole test. A mismatch in the comparison below lets the remaining operations run.
    ASSERT_TRUE(serialize_request(RawRequest{42, op}, line).has_value());
    // Set only after the write, since the trace is to show the line that was produced.
    SCOPED_TRACE(line);
    EXPECT_THAT(deserialize_request(line), HasValue(RawRequest{42, op}));
  }
}

}  // namespace
}  // namespace tav::desktop::protocol
