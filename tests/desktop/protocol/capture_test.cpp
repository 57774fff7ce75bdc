// Pictures, tables, input outcomes, readiness and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_testing.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/readiness.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::desktop::testing::decoded;
using ::tav::desktop::testing::encoded;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// An absent optional is left out, but an empty text in an optional is written, so an untitled
// window's frame has "title":"" and a screenshot has no title at all. Empty lists differ by
// record: a table writes its empty headers and rows, whereas Acted leaves out an empty selected.
TEST(CaptureRecords, WriteMembersSortedByNameLeavingOutWhatIsAbsent) {
  const struct {
    std::string name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"screenshot", encoded(Image{"QQ==", "image/png", 1, 2, std::nullopt}),
       R"({"data":"QQ==","height":2,"media_type":"image/png","width":1})"},
      {"frame of an untitled window", encoded(Image{"QQ==", "image/jpeg", 1, 2, ""}),
       R"({"data":"QQ==","height":2,"media_type":"image/jpeg","title":"","width":1})"},
      {"empty table", encoded(TableData{}), R"({"headers":[],"rows":[]})"},
      {"ragged table", encoded(TableData{{"a", "b"}, {{"1"}, {"1", "2", "3"}}}),
       R"({"headers":["a","b"],"rows":[["1"],["1","2","3"]]})"},
      {"method only", encoded(Acted{"click"}), R"({"method":"click"})"},
      {"every member", encoded(Acted{"none", refusal::Missing{"b", {"a", "c"}}, "false", {"x"}}),
       R"({"checked":"false","method":"none","refused":{"option":"b","options":["a","c"],"refused":"missing"},)"
       R"("selected":["x"]})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.text, test.expected);
  }
}

// A record can come as an object or as an array of its values in declaration order. Optional
// values may be missing from the end of the array, as the title is here, and may be null in an
// object. Unknown members such as "extra" are skipped.
TEST(CaptureRecords, ReadTheFormsTheRunnerAccepts) {
  EXPECT_THAT(decoded<Image>(R"(["QQ==","image/png",10,20])"), HasValue(Image{"QQ==", "image/png", 10, 20}));
  EXPECT_THAT(decoded<Image>(R"({"data":"","media_type":"x","width":0,"height":4294967295,"title":null})"),
              HasValue(Image{"", "x", 0, 4294967295, std::nullopt}));
  EXPECT_THAT(decoded<TableData>(R"({"headers":[],"rows":[]})"), HasValue(TableData{}));
  EXPECT_THAT(decoded<Acted>(R"({"method":"invoke","extra":1})"), HasValue(Acted{"invoke"}));
  EXPECT_THAT(decoded<Acted>(R"({"method":"none","refused":null,"checked":null})"), HasValue(Acted{"none"}));
  // The array form nests: the inner array is the refusal, with its tag as the first value.
  EXPECT_THAT(decoded<Acted>(R"(["none",["radio"]])"), HasValue(Acted{"none", refusal::Radio{}}));
}

// The messages are compared in full, including the path to the bad value in front. Errors about
// the record as a whole, such as a wrong length, have no path.
TEST(CaptureRecords, RefuseWhatTheyCannotRead) {
  // A width must be an integer from 0 to 4294967295. 10.0 is refused although it is a whole
  // number, so the JSON parser has to keep integers and floats apart. Too few array values and too
  // many give different messages.
  const struct {
    std::string name;
    Result<Image> image;
    std::string message;
  } image_cases[] = {
      {"negative width", decoded<Image>(R"({"data":"","media_type":"","width":-1,"height":1})"),
       "width: invalid value: integer `-1`, expected u32"},
      {"width beyond 32 bits", decoded<Image>(R"({"data":"","media_type":"","width":4294967296,"height":1})"),
       "width: invalid value: integer `4294967296`, expected u32"},
      {"fraction", decoded<Image>(R"({"data":"","media_type":"","width":1.5,"height":1})"),
       "width: invalid type: floating point `1.5`, expected u32"},
      {"whole float", decoded<Image>(R"({"data":"","media_type":"","width":10.0,"height":1})"),
       "width: invalid type: floating point `10.0`, expected u32"},
      {"three values", decoded<Image>(R"(["","",1])"),
       "invalid length 3, expected struct Image with 5 elements"},
      {"six values", decoded<Image>(R"(["","",1,1,null,1])"),
       "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& test : image_cases) {
    SCOPED_TRACE(test.name);
    EXPECT_THAT(test.image, FailsWith(test.message));
  }
  EXPECT_THAT(decoded<TableData>(R"({"headers":[]})"), FailsWith("missing field `rows`"));
  // Paths count from zero and go through both levels: rows[0][0] is the first cell of the first
  // row.
  EXPECT_THAT(decoded<TableData>(R"({"headers":[],"rows":[[1]]})"),
              FailsWith("rows[0][0]: invalid type: integer `1`, expected a string"));
  // A list may be left out but may not be null, unlike the optional members refused and checked,
  // which accept null.
  EXPECT_THAT(decoded<Acted>(R"({"method":"click","selected":null})"),
              FailsWith("selected: invalid type: null, expected a sequence"));
  EXPECT_THAT(decoded<Acted>("[]"), FailsWith("invalid length 0, expected struct Acted with 4 elements"));
  EXPECT_THAT(decoded<Acted>("true"), FailsWith("invalid type: boolean `true`, expected struct Acted"));
}

// The tag is one more member and is sorted in with the others, so "by" comes before "state" and
// "class_name" before "refused". Each case is wrapped in Readiness or Refusal because encoded()
// deduces its type from the argument, and the variant is what has to be encoded here. Unlike
// Acted's selected, the empty options list and the empty class name are written.
TEST(Readiness, WritesTheTagBesideTheCaseMembers) {
  EXPECT_EQ(encoded(Readiness{readiness::Ready{}}), R"({"state":"ready"})");
  EXPECT_EQ(encoded(Readiness{readiness::ReadOnly{}}), R"({"state":"read_only"})");
  EXPECT_EQ(encoded(Readiness{readiness::Covered{"the window Save As"}}),
            R"({"by":"the window Save As","state":"covered"})");
  EXPECT_EQ(encoded(Refusal{refusal::Kind{"pane", ""}}),
            R"({"class_name":"","refused":"kind","role":"pane"})");
  EXPECT_EQ(encoded(Refusal{refusal::Single{false}}), R"({"combobox":false,"refused":"single"})");
  EXPECT_EQ(encoded(Refusal{refusal::Missing{"b", {}}}),
            R"({"option":"b","options":[],"refused":"missing"})");
  EXPECT_EQ(encoded(Refusal{refusal::OptionDisabled{"b"}}), R"({"option":"b","refused":"option_disabled"})");
  EXPECT_EQ(encoded(Refusal{refusal::Covered{"b", "c"}}), R"({"by":"c","option":"b","refused":"covered"})");
  EXPECT_EQ(encoded(Refusal{refusal::Radio{}}), R"({"refused":"radio"})");
  // The name functions give the same spelling as the tag, whatever the members hold.
  EXPECT_EQ(readiness_name(readiness::Moving{}), "moving");
  EXPECT_EQ(refusal_name(refusal::OptionDisabled{}), "option_disabled");
}

// The tag may stand anywhere in an object, but must be the first value of an array. Members that
// the case does not have are skipped, even "by" on a ready state, which belongs to another case.
TEST(Readiness, ReadsObjectsAndArrays) {
  const struct {
    std::string text;
    Readiness readiness;
  } cases[] = {
      {R"({"state":"ready"})", readiness::Ready{}},
      {R"({"state":"ready","by":"x"})", readiness::Ready{}},
      {R"({"state":"moving","extra":1})", readiness::Moving{}},
      {R"({"state":"covered","by":"x"})", readiness::Covered{"x"}},
      {R"({"by":"x","state":"covered"})", readiness::Covered{"x"}},
      {R"(["covered","x"])", readiness::Covered{"x"}},
      {R"(["offscreen"])", readiness::Offscreen{}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_THAT(decoded<Readiness>(test.text), HasValue(test.readiness));
  }
}

// The tag is read first, and the case it names decides which members are needed. Tags are compared
// exactly, so "Ready" and "read-only" are unknown. Array lengths in the messages leave out the
// tag: ["ready",1] has length 1 where 0 is expected, and ["covered"] has length 0 where 1 is
// expected. An empty array is reported as a missing tag, not as a wrong length.
TEST(Readiness, RefusesWhatItCannotRead) {
  const std::string states =
      "expected one of `ready`, `offscreen`, `disabled`, `read_only`, `moving`, `covered`";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"state":"covered"})", "missing field `by`"},
      {R"({"state":"covered","by":5})", "by: invalid type: integer `5`, expected a string"},
      {R"({})", "missing field `state`"},
      {R"([])", "missing field `state`"},
      {R"({"state":"Ready"})", "unknown variant `Ready`, " + states},
      {R"({"state":"read-only"})", "unknown variant `read-only`, " + states},
      {R"({"state":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"(["ready",1])", "invalid length 1, expected struct variant Readiness::Ready with 0 elements"},
      {R"(["covered"])", "invalid length 0, expected struct variant Readiness::Covered with 1 element"},
      {R"("ready")", R"(invalid type: string "ready", expected internally tagged enum Readiness)"},
      {R"(null)", "invalid type: null, expected internally tagged enum Readiness"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_THAT(decoded<Readiness>(test.text), FailsWith(test.message));
  }
}

// A radio refusal has no members, so the number in "role" is skipped without a check of its type,
// although the kind case needs a text there. An empty options list is valid and stays distinct
// from a missing one, which the second table refuses.
TEST(Refusals, ReadEachCase) {
  const struct {
    std::string text;
    Refusal refusal;
  } cases[] = {
      {R"({"refused":"kind","role":"pane","class_name":"X"})", refusal::Kind{"pane", "X"}},
      {R"({"refused":"radio","role":5})", refusal::Radio{}},
      {R"({"refused":"single","combobox":true})", refusal::Single{true}},
      {R"({"refused":"missing","option":"b","options":["a","c"]})", refusal::Missing{"b", {"a", "c"}}},
      {R"({"refused":"missing","option":"b","options":[]})", refusal::Missing{"b", {}}},
      {R"({"refused":"option_disabled","option":"b","extra":null})", refusal::OptionDisabled{"b"}},
      {R"(["covered","b","c"])", refusal::Covered{"b", "c"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_THAT(decoded<Refusal>(test.text), HasValue(test.refusal));
  }
  // In the array form a surplus null still counts as a value, so ["radio",null] is too long. Only
  // in an object can unknown values be skipped.
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {R"({"refused":"single","combobox":"true"})",
       R"(combobox: invalid type: string "true", expected a boolean)"},
      {R"({"refused":"missing","option":"b"})", "missing field `options`"},
      {R"({"refused":"missing","option":"b","options":null})",
       "options: invalid type: null, expected a sequence"},
      {R"({})", "missing field `refused`"},
      {R"(["missing","b"])", "invalid length 1, expected struct variant Refusal::Missing with 2 elements"},
      {R"(["radio",null])", "invalid length 1, expected struct variant Refusal::Radio with 0 elements"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Refusal"},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.text);
    EXPECT_THAT(decoded<Refusal>(test.text), FailsWith(test.message));
  }
}

}  // namespace
}  // namespace tav::desktop::protocol
