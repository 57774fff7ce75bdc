// Writing records and values: compact and pretty text, JSON values, left-out members.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sample_records.h"
#include "testing/json_members.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace {

using namespace sample;
using ::tav::testing::member_at;
using ::tav::testing::Succeeds;

// Writing a record directly follows its member table, while `to_value` builds an object whose keys
// are sorted. So `name` leads in the first text and `bakeTime` in the second.
TEST(RecordWrite, KeepsDeclaredOrderInTextAndByteOrderInValues) {
  const Stage stage{"canary", Value::object(), "1h", {}, false, 0, Charset::Any};
  EXPECT_EQ(write_compact(stage), R"({"name":"canary","selector":{},"bakeTime":"1h"})");
  EXPECT_EQ(write_compact(to_value(stage)), R"({"bakeTime":"1h","name":"canary","selector":{}})");
  const Viewport viewport{1280, 720, std::nullopt, false};
  EXPECT_EQ(write_compact(viewport), R"({"width":1280,"height":720})");
  EXPECT_EQ(write_compact(to_value(viewport)), R"({"height":720,"width":1280})");
}

TEST(RecordWrite, LeavesOutMembersRecordByRecord) {
  EXPECT_EQ(write_compact(DismissRule{"w", std::nullopt, std::nullopt}), R"({"window":"w"})");
  EXPECT_EQ(write_compact(DismissRule{"w", "OK", "{ENTER}"}),
            R"({"window":"w","click":"OK","press":"{ENTER}"})");
  // `pointer` is written even for `No`; the two flags appear only when true.
  EXPECT_EQ(write_compact(Need{Pointer::No, false, false}), R"({"pointer":"no"})");
  EXPECT_EQ(write_compact(Need{Pointer::Wheel, true, true}),
            R"({"pointer":"wheel","enabled":true,"editable":true})");
  // An optional member without omission is written as null.
  EXPECT_EQ(write_compact(Status{true, std::nullopt, std::nullopt, 0.5}),
            R"({"available":true,"message":null,"ratio":0.5})");
  // A present null and an absent value differ: `Value(nullptr)` fills the optional and is written
  // as null, while `std::nullopt` drops the member.
  EXPECT_EQ(write_compact(Response{5, Value(nullptr), std::nullopt}), R"({"id":5,"ok":null})");
  EXPECT_EQ(write_compact(Response{0, std::nullopt, Failure{FailureKind::Error, "unreadable"}}),
            R"({"id":0,"err":{"kind":"error","message":"unreadable"}})");
  // Stage leaves out empty windows, false approval and members equal to their defaults.
  Stage stage{"s", Value::object(), std::nullopt, {"mon"}, true, 2, Charset::Printable};
  EXPECT_EQ(
      write_compact(stage),
      R"({"name":"s","selector":{},"windows":["mon"],"approval":true,"retries":2,"charset":"printable"})");
}

// Leaving a member out loses nothing only if reading restores the same value, so the omission
// rules and the reading defaults must agree.
TEST(RecordWrite, ReadsBackTheValuesThatWereLeftOut) {
  const Stage stage{"s", Value::object(), std::nullopt, {}, false, 0, Charset::Any};
  auto again = read_value<Stage>(to_value(stage));
  // The assertion ends the test on a failed reading, before `value()` is used below.
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(again.value().retries, 0u);
  EXPECT_EQ(again.value().charset, Charset::Any);
  EXPECT_FALSE(again.value().approval);
  EXPECT_FALSE(again.value().bake_time.has_value());
}

// The unset usage and the empty secrets disappear, but the empty monitors stay as `[]`. The final
// newline is added only on request.
TEST(RecordWrite, PrettyForm) {
  AgentConfig config{"https://tests.example", std::nullopt, {}, {}};
  EXPECT_EQ(write_pretty(config), "{\n  \"server\": \"https://tests.example\",\n  \"monitors\": []\n}");
  EXPECT_EQ(write_pretty(config, FinalNewline::Yes),
            "{\n  \"server\": \"https://tests.example\",\n  \"monitors\": []\n}\n");
  config.usage = Usage{"o", {"a", "b"}};
  config.secrets = {{"k", "v"}};
  config.monitors = {"m"};
  EXPECT_EQ(write_pretty(config), R"({
  "server": "https://tests.example",
  "usage": {
    "object": "o",
    "products": [
      "a",
      "b"
    ]
  },
  "secrets": {
    "k": "v"
  },
  "monitors": [
    "m"
  ]
})");
  // Empty containers stay on one line, also when nested in an array that is itself broken over
  // lines.
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
  EXPECT_EQ(write_pretty(std::vector<Value>{Value::array(), Value::object()}), "[\n  [],\n  {}\n]");
}

// The cases pin where the notation changes: 1e15 is written in full with `.0` and 1e16 with an
// exponent, while 0.0001 stays plain and 1.5e-7 does not. The `.0` keeps a whole double from
// reading back as an integer. NaN and infinity have no JSON form and become null.
TEST(ValueWrite, NumbersAsSerdeJsonPrintsThem) {
  const struct {
    double number;
    std::string text;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e20, "1e20"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {0.0001, "0.0001"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same number goes through both paths, as a JSON value and as a bare double, and the texts
    // must agree.
    EXPECT_EQ(write_compact(Value(c.number)), c.text);
    EXPECT_EQ(write_compact(c.number), c.text);
  }
  EXPECT_EQ(write_compact(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  // The smallest 64-bit integer is built by subtraction because 9223372036854775808 does not fit
  // the signed type before the minus sign is applied.
  EXPECT_EQ(write_compact(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  // A NaN in a value becomes null there too, and a non-negative signed integer is unsigned.
  Widths widths;
  widths.f64 = std::nan("");
  widths.i64 = 5;
  const Value value = to_value(widths);
  EXPECT_TRUE(member_at(value, "/f64").is_null());
  EXPECT_TRUE(member_at(value, "/i64").is_number_unsigned());
}

TEST(ValueWrite, StringsAsSerdeJsonEscapesThem) {
  // Quotes, backslashes and control characters below 0x20 are escaped, with short forms where JSON
  // has them. The slash, 0x7f and valid UTF-8 pass unchanged.
  EXPECT_EQ(write_compact(std::string("a\"\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9")),
            "\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
  // Invalid UTF-8 is written with U+FFFD, in text and in values, names included.
  EXPECT_EQ(write_compact(std::string("a\xff"
                                      "b")),
            "\"a\xef\xbf\xbd"
            "b\"");
  // Replacement is counted by bytes here: the lone 0xc0 gives one U+FFFD, and the three bytes of
  // an encoded surrogate give three.
  const std::map<std::string, std::string> map{{"k\xc0", "v\xed\xa0\x80"}};
  EXPECT_EQ(write_compact(map), "{\"k\xef\xbf\xbd\":\"v\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"}");
  EXPECT_EQ(write_compact(to_value(map)), write_compact(map));
}

// The keys are inserted out of order. Sorting by bytes puts `B` (0x42) before `a` (0x61), and the
// accented letter, which begins with 0xc3, after the ASCII letters.
TEST(ValueWrite, ObjectsInByteOrder) {
  Value value = Value::object();
  value["b"] = 1;
  value["B"] = 2;
  value["a"] = Value::array({3, "x"});
  value["\xc3\xa9"] = true;
  value[""] = nullptr;
  EXPECT_EQ(write_compact(value), "{\"\":null,\"B\":2,\"a\":[3,\"x\"],\"b\":1,\"\xc3\xa9\":true}");
}

TEST(StrictlyEqual, TellsIntegersFromFloats) {
  // A failed expectation does not stop the test, so the lambda returns a default value instead of
  // calling `value()` on an error.
  const auto parsed = [](std::string_view text) {
    auto value = parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? value.value() : Value();
  };
  EXPECT_FALSE(strictly_equal(parsed("1"), parsed("1.0")));
  EXPECT_FALSE(strictly_equal(parsed("[1]"), parsed("[1.0]")));
  EXPECT_FALSE(strictly_equal(parsed(R"({"a":1})"), parsed(R"({"a":1.0})")));
  EXPECT_TRUE(strictly_equal(parsed(R"({"a":[1,-2,2.5,"x",null,true]})"),
                             parsed(R"({"a":[1,-2,2.5,"x",null,true]})")));
  EXPECT_FALSE(strictly_equal(parsed(R"({"a":1})"), parsed(R"({"b":1})")));
  EXPECT_FALSE(strictly_equal(parsed("[1,2]"), parsed("[1]")));
  // As 64-bit patterns these two are the same, so the comparison has to take the sign into
  // account.
  EXPECT_FALSE(strictly_equal(parsed("-1"), parsed("18446744073709551615")));
  EXPECT_TRUE(strictly_equal(Value(1), parsed("1")));  // signed and unsigned hold the same integer
  // Floats are compared by value, not by bits or text, so the two zeros are equal.
  EXPECT_TRUE(strictly_equal(parsed("0.0"), parsed("-0.0")));
  EXPECT_FALSE(strictly_equal(parsed("\"1\""), parsed("1")));
}

}  // namespace
}  // namespace tav::json
