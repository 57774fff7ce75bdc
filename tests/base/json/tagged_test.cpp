// Internally tagged unions, members written flat into an open object, the plain record reader and
// writer for custom forms, the counted message for over-long arrays and enumerations whose table
// value may be an empty map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "read_json.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace tagged_sample {

// The case without members: its object form holds just the tag, and its array form is the tag
// alone.
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Busy {
  std::string by;
  // This default does two jobs: it fills the member when an object lacks it, and the writer
  // compares against it to leave the member out.
  std::uint32_t since = 0;
  friend bool operator==(const Busy&, const Busy&) = default;
};
using State = std::variant<Idle, Busy>;

// A line that carries its own member beside the state's: written through `write_members`, read
// with the state read from the same object.
struct Line {
  std::uint64_t id = 0;
  State state;
  friend bool operator==(const Line&, const Line&) = default;
};

struct Point {
  std::uint32_t x = 0;
  std::optional<std::uint32_t> y;
  friend bool operator==(const Point&, const Point&) = default;
};

// A point whose custom form adds a check to the plain record reading.
struct Checked {
  Point point;
  friend bool operator==(const Checked&, const Checked&) = default;
};

// The enumerators must keep the order of `names` in the `Enum` specialization, where "off" comes
// first and "on" second.
enum class Mode { Off, On };

struct Switch {
  Mode mode = Mode::Off;
  friend bool operator==(const Switch&, const Switch&) = default;
};

}  // namespace tagged_sample

template <>
struct Record<tagged_sample::Busy> {
  static constexpr std::string_view name = "Busy";
  static constexpr auto members = std::tuple{
      required("by", &tagged_sample::Busy::by),
      defaulted("since", &tagged_sample::Busy::since).omit_if_default(),
  };
};

// `cases` and `case_names` run parallel to the alternatives of the variant: index 0 is `Idle` and
// index 1 is `Busy`. A new or moved alternative needs the same change in both arrays, or tags
// would select the wrong type.
template <>
struct Tagged<tagged_sample::State> {
  static constexpr std::string_view name = "State";
  static constexpr std::string_view tag = "state";
  static constexpr std::string_view cases[] = {"idle", "busy"};
  // These are the names that messages show, as in `State::Busy`; the JSON itself carries the
  // spelling from `cases`.
  static constexpr std::string_view case_names[] = {"Idle", "Busy"};
};

template <>
struct Form<tagged_sample::Line> {
  // The whole value is taken first, because the id and the state share one object and their keys
  // may come in any order. Both are then read out of that stored value.
  static bool read(Input& in, tagged_sample::Line& out) {
    Value line;
    if (!in.take_any(line)) return false;
    if (!line.is_object()) return in.fail(invalid_type(describe(line), "struct Line"));
    const auto id = line.find("id");
    if (id == line.end()) return in.fail(missing_field("id"));
    // The state gets the whole line, not a member of it, so its reader also meets `id` and has to
    // pass over it. The `&&` stops at the first failure, so a bad id is reported before a bad
    // state, and `out.id` may already be set when the state fails.
    return read_inside(in, *id, out.id) && read_inside(in, line, out.state);
  }
  static void write(Output& out, const tagged_sample::Line& line) {
    out.begin_object();
    out.write_key("id");
    out.write_unsigned(line.id);
    // Adds the tag and the case's members to the object that is already open. Writing the state as
    // a value of its own would need a key and would nest it, and the reader above looks for the
    // tag beside `id`.
    write_members(out, line.state);
    out.end_object();
  }
};

template <>
struct Record<tagged_sample::Point> {
  static constexpr std::string_view name = "Point";
  // Changes the message for an array with too many elements: it gives the real count, such as 3
  // for `[1, 2, 3]`.
  static constexpr RecordOptions options{.overlong_array = OverlongArray::ElementsInSequence};
  static constexpr auto members = std::tuple{
      required("x", &tagged_sample::Point::x),
      optional("y", &tagged_sample::Point::y).omit_if_none(),
  };
};

// The record kit's `Point` with a check of its own: a point on the diagonal is refused.
template <>
struct Record<tagged_sample::Checked> {
  // The member table is still needed beside the custom form, since `read_record` and
  // `write_record` below work on the plain record.
  static constexpr std::string_view name = "Checked";
  static constexpr auto members = std::tuple{required("point", &tagged_sample::Checked::point)};
};
template <>
struct Form<tagged_sample::Checked> {
  // The plain reading must come first: it fills `out.point`, which the check then compares. If it
  // fails, its own message stands and the check is not reached.
  static bool read(Input& in, tagged_sample::Checked& out) {
    if (!read_record(in, out)) return false;
    // An empty optional is unequal to any number, so a point without `y` passes: `[1]` is
    // accepted, while x = 1 with y = 1 is refused.
    if (out.point.y == out.point.x) return in.fail("a point on the diagonal");
    return true;
  }
  static void write(Output& out, const tagged_sample::Checked& value) { write_record(out, value); }
};

template <>
struct Enum<tagged_sample::Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::string_view names[] = {"off", "on"};
  // Lets a mode be written as an object with the variant as its one key, as in `{"on": null}`.
  static constexpr bool one_key_table = true;
  // Widens that table form so that `{}` is taken like null. An empty array or a map with entries
  // is still refused.
  static constexpr bool empty_map_as_unit = true;
};

template <>
struct Record<tagged_sample::Switch> {
  static constexpr std::string_view name = "Switch";
  static constexpr auto members = std::tuple{required("mode", &tagged_sample::Switch::mode)};
};

namespace {

using namespace tagged_sample;
using ::tav::json::testing::read_json;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

struct TaggedFailureCase {
  std::string json;
  std::string message;
};

// In the object form the tag may stand anywhere and the idle case ignores an unknown key. In the
// array form the tag must come first and the members follow in declared order.
TEST(TaggedUnion, ReadsObjectsAndArraysByTheTag) {
  EXPECT_THAT(read_text<State>(R"({"state": "idle", "extra": 1})"), HasValue(State{Idle{}}));
  EXPECT_THAT(read_text<State>(R"({"since": 3, "state": "busy", "by": "x"})"),
              HasValue(State{Busy{.by = "x", .since = 3}}));
  EXPECT_THAT(read_text<State>(R"(["busy", "y", 4])"), HasValue(State{Busy{.by = "y", .since = 4}}));
  EXPECT_THAT(read_text<State>(R"(["idle"])"), HasValue(State{Idle{}}));

  // Array lengths are counted without the tag, so `["busy", "y"]` has length 1 where 2 are wanted.
  // The default of `since` helps only in objects; an array must supply it. Tags are matched
  // exactly, so "Idle" is unknown.
  const TaggedFailureCase failures[] = {
      {R"({"by": "x"})", "missing field `state`"},
      {R"([])", "missing field `state`"},
      {R"({"state": 1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"state": "Idle"})", "unknown variant `Idle`, expected `idle` or `busy`"},
      {R"({"state": "busy"})", "missing field `by`"},
      {R"({"state": "busy", "by": 2})", "by: invalid type: integer `2`, expected a string"},
      {R"(["busy", "y"])", "invalid length 1, expected struct variant State::Busy with 2 elements"},
      {R"(["idle", 1])", "invalid length 1, expected struct variant State::Idle with 0 elements"},
      {R"("idle")", R"(invalid type: string "idle", expected internally tagged enum State)"},
  };
  for (const TaggedFailureCase& failure : failures) {
    SCOPED_TRACE(failure.json);
    EXPECT_THAT(read_json<State>(failure.json), FailsWith(failure.message));
  }
}

TEST(TaggedUnion, WritesTheTagFirstAndTheCaseMembersBesideIt) {
  EXPECT_EQ(write_compact(State{Idle{}}), R"({"state":"idle"})");
  EXPECT_EQ(write_compact(State{Busy{.by = "x", .since = 2}}), R"({"state":"busy","by":"x","since":2})");
  // `since` is left at 0 here and is therefore missing from the text.
  EXPECT_EQ(write_compact(std::vector<State>{Busy{.by = "x"}}), R"([{"state":"busy","by":"x"}])");
  EXPECT_EQ(case_name(State{Busy{}}), "busy");
}

TEST(TaggedUnion, SharesItsObjectWithTheMembersOfACustomForm) {
  const Line line{.id = 7, .state = Busy{.by = "z"}};
  const std::string text = write_compact(line);
  EXPECT_EQ(text, R"({"id":7,"state":"busy","by":"z"})");
  EXPECT_THAT(read_text<Line>(text), HasValue(line));
  // Column 9 is the closing brace: the object has been taken whole before the missing tag is
  // noticed.
  EXPECT_THAT(read_text<Line>(R"({"id": 7})"), FailsWith("missing field `state` at line 1 column 9"));
}

TEST(RecordOptions, CountsTheMembersOfAnOverlongArrayWhenAsked) {
  EXPECT_THAT(read_json<Point>("[1, 2]"), HasValue(Point{.x = 1, .y = 2}));
  // Too many elements and too few are worded differently: the option affects the first, while the
  // empty array still names the struct.
  EXPECT_THAT(read_json<Point>("[1, 2, 3]"), FailsWith("invalid length 3, expected 2 elements in sequence"));
  EXPECT_THAT(read_json<Point>("[]"), FailsWith("invalid length 0, expected struct Point with 2 elements"));
}

TEST(PlainRecord, ServesACustomFormThatAddsToIt) {
  EXPECT_THAT(read_json<Checked>(R"({"point": [1]})"), HasValue(Checked{.point = {.x = 1}}));
  // The message has no `point:` prefix, because the check runs after the plain reading has left
  // that member. The missing `x` below fails inside it and does carry the path.
  EXPECT_THAT(read_json<Checked>(R"({"point": {"x": 1, "y": 1}})"), FailsWith("a point on the diagonal"));
  EXPECT_THAT(read_json<Checked>(R"({"point": {"y": 1}})"), FailsWith("point: missing field `x`"));
  EXPECT_EQ(write_compact(Checked{.point = {.x = 1, .y = 2}}), R"({"point":{"x":1,"y":2}})");
}

TEST(EnumRead, TakesAnEmptyMapAsTheTableValueWhereAllowed) {
  EXPECT_THAT(read_json<Switch>(R"({"mode": {"on": {}}})"), HasValue(Switch{.mode = Mode::On}));
  EXPECT_THAT(read_json<Switch>(R"({"mode": {"on": null}})"), HasValue(Switch{.mode = Mode::On}));
  const TaggedFailureCase failures[] = {
      {R"({"mode": {"on": {"a": null}}})", "mode.on: invalid type: map, expected unit"},
      {R"({"mode": {"on": []}})", "mode.on: invalid type: sequence, expected unit"},
      {R"({"mode": {"up": {}}})", "mode: unknown variant `up`, expected `off` or `on`"},
  };
  for (const TaggedFailureCase& failure : failures) {
    SCOPED_TRACE(failure.json);
    EXPECT_THAT(read_json<Switch>(failure.json), FailsWith(failure.message));
  }
}

}  // namespace
}  // namespace tav::json
