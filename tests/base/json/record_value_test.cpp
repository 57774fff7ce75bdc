// Records read from JSON values, as spec objects are: stray keys refused, failures with a path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "read_json.h"
#include "sample_records.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace {

using namespace sample;
using ::tav::json::testing::read_json;
using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;

// `json` has to be well-formed, as `json_of` adds a test failure of its own otherwise and goes on
// with an empty Value.
struct ValueFailureCase {
  std::string json;
  std::string text;  // the error's text: "<path>: <message>" or the message alone
};

// The expected text has no line or column: the value is parsed first and read afterwards, so only
// its path can tell where a failure lies.
template <typename T>
void expect_value_failures(const std::vector<ValueFailureCase>& cases) {
  for (const ValueFailureCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_THAT(read_json<T>(c.json), FailsWith(c.text));
  }
}

// Names are joined by dots, and a position goes in brackets straight after what precedes it. Dots
// inside a name are not escaped, so `files` with `report.txt` prints like three names. The empty
// path prints as a single dot.
TEST(ReadPath, PrintsNamesAndPositions) {
  // The type of each initializer decides the kind of segment: a string is a name, a `std::size_t`
  // a position. The positions are therefore spelled out, as a bare 0 is also a null pointer
  // constant.
  const struct {
    std::vector<PathSegment> segments;
    std::string printed;
  } cases[] = {
      {{}, "."},
      {{"browser", "viewport", "width"}, "browser.viewport.width"},
      {{"stages", std::size_t{1}, "windows", std::size_t{0}, "days"}, "stages[1].windows[0].days"},
      {{std::size_t{2}}, "[2]"},
      {{std::size_t{0}, "name"}, "[0].name"},
      {{"files", "report.txt"}, "files.report.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(ReadPath(c.segments).to_string(), c.printed);
  }
  // The path is left out when it prints as `.`, which holds for the empty path and also for a
  // single key with that name.
  EXPECT_EQ((ReadError{"m", ReadPath({"a"})}).text(), "a: m");
  EXPECT_EQ((ReadError{"m", ReadPath({"."})}).text(), "m");
  EXPECT_EQ((ReadError{"m", ReadPath()}).text(), "m");
}

// The same record is read by key and by position, with the members that are not required left out
// in turn.
TEST(RecordFromValue, ReadsTableAndArrayForms) {
  auto table = read_json<Viewport>(R"({"width": 800, "mobile": true, "height": 600})");
  ASSERT_THAT(table, Succeeds());
  EXPECT_EQ(table.value().width, 800u);
  EXPECT_EQ(table.value().height, 600u);
  EXPECT_FALSE(table.value().device_scale_factor.has_value());
  EXPECT_TRUE(table.value().mobile);

  // Position three is `deviceScaleFactor`, so the integer 2 is read as the double 2.0; `mobile`,
  // the fourth, is left off and keeps its default.
  auto array = read_json<Viewport>("[800, 600, 2]");
  ASSERT_THAT(array, Succeeds());
  EXPECT_EQ(array.value().height, 600u);
  EXPECT_EQ(array.value().device_scale_factor, 2.0);
  EXPECT_FALSE(array.value().mobile);

  // The null holds the place of the optional third member, without which `true` could not reach
  // `mobile`. The array form works for a nested record too.
  auto nested = read_json<Browser>(R"({"startUrl": "https://a", "viewport": [1, 2, null, true]})");
  ASSERT_THAT(nested, Succeeds());
  EXPECT_TRUE(nested.value().viewport->mobile);
  EXPECT_TRUE(nested.value().allow_hosts.empty());
}

// The message names the kind and value found. Numbers keep their kind, so 2.0 is a floating point
// and 5 an integer.
TEST(RecordFromValue, RefusesOtherKindsAsTheRecord) {
  expect_value_failures<Viewport>({
      {R"("x")", R"(invalid type: string "x", expected struct Viewport)"},
      {"5", "invalid type: integer `5`, expected struct Viewport"},
      {"-5", "invalid type: integer `-5`, expected struct Viewport"},
      {"2.0", "invalid type: floating point `2.0`, expected struct Viewport"},
      {"true", "invalid type: boolean `true`, expected struct Viewport"},
      {"null", "invalid type: null, expected struct Viewport"},
  });
  // The same refusal one level down gains the key as its path.
  expect_value_failures<Browser>({
      {R"({"startUrl": "a", "viewport": "big"})",
       R"(viewport: invalid type: string "big", expected struct Viewport)"},
  });
}

// Members are looked for in declared order, and the first required one that is absent is reported.
TEST(RecordFromValue, EmptyTableGivesDefaultsOrTheFirstMissingKey) {
  auto defaults = read_json<AllOptional>("{}");
  ASSERT_THAT(defaults, Succeeds());
  EXPECT_FALSE(defaults.value().note.has_value());
  expect_value_failures<Viewport>(
      {{"{}", "missing field `width`"}, {R"({"width": 1})", "missing field `height`"}});
  // The path ends at the record that lacks the key; the missing key itself is named only in the
  // message.
  expect_value_failures<Browser>(
      {{R"({"startUrl": "a", "viewport": {}})", "viewport: missing field `width`"}});
  // `first` was given and `second` may be absent, so `third` is the first failure.
  expect_value_failures<LateRequired>({{R"({"first": true})", "missing field `third`"}});
}

// The length in the message is the index of the first required member without a value, not the
// size of the array. `[]` gives 2 for LateRequired, whose first two members are defaulted, and
// OptionalThenRequired gives 1 for both `[]` and `["n"]`.
TEST(RecordFromValue, ShortArraysNameTheFirstRequiredPosition) {
  expect_value_failures<Viewport>({
      {"[]", "invalid length 0, expected struct Viewport with 4 elements"},
      {"[1]", "invalid length 1, expected struct Viewport with 4 elements"},
  });
  expect_value_failures<LateRequired>(
      {{"[]", "invalid length 2, expected struct LateRequired with 3 elements"}});
  expect_value_failures<OptionalThenRequired>({
      {"[]", "invalid length 1, expected struct OptionalThenRequired with 2 elements"},
      {R"(["n"])", "invalid length 1, expected struct OptionalThenRequired with 2 elements"},
  });
  // With a single member the message says `element`, not `elements`.
  expect_value_failures<FieldRef>({{"[]", "invalid length 0, expected struct FieldRef with 1 element"}});
  expect_value_failures<Browser>({{R"({"startUrl": "a", "viewport": [1]})",
                                   "viewport: invalid length 1, expected struct Viewport with 4 elements"}});
  // No member is required here, so even an empty array is a complete record.
  auto defaults = read_json<AllOptional>("[]");
  ASSERT_THAT(defaults, Succeeds());
  EXPECT_TRUE(defaults.value().values.empty());
}

// An array that is too long is reported with its real size: 5 against four members, 3 against one.
TEST(RecordFromValue, LongArraysNameTheirLength) {
  expect_value_failures<Viewport>(
      {{"[1, 2, 3, false, 5]", "invalid length 5, expected fewer elements in array"}});
  expect_value_failures<FieldRef>(
      {{R"(["a", [], {}])", "invalid length 3, expected fewer elements in array"}});
}

// The stray key is part of the path, unlike a missing one. The known keys are listed in declared
// order, and the wording follows their number: one stands alone, two are joined by `or`, three or
// more follow `one of`. `Width` is reported although `width` is then missing as well.
TEST(RecordFromValue, RefusesStrayKeysWithTheListOfKeys) {
  expect_value_failures<Viewport>({
      {R"({"Width": 1, "height": 2})",
       "Width: unknown field `Width`, expected one of `width`, `height`, `deviceScaleFactor`, `mobile`"},
  });
  expect_value_failures<Geolocation>({
      {R"({"lat": 1})", "lat: unknown field `lat`, expected one of `latitude`, `longitude`, `accuracy`"},
  });
  expect_value_failures<Resources>(
      {{R"({"claims": {}})", "claims: unknown field `claims`, expected `requests` or `limits`"}});
  expect_value_failures<FieldRef>({{R"({"x": 1})", "x: unknown field `x`, expected `fieldPath`"}});
}

// Neither the order in the text nor that of `Record<Sample>::members` decides which present key
// fails first. Upper case sorts before lower case (Z is 0x5A, a is 0x61), which is why the
// spelling of one key changes the failure between the first two rows.
TEST(RecordFromValue, VisitsKeysInByteOrderAndReportsTheFirstFailure) {
  expect_value_failures<Sample>({
      // alpha comes before zeta in byte order, Zeta before alpha.
      {R"({"zeta": 1, "alpha": "x", "beta": "b", "zulu": 1})",
       R"(alpha: invalid type: string "x", expected u32)"},
      {R"({"Zeta": 1, "alpha": "x", "beta": "b", "zulu": 1})",
       "Zeta: unknown field `Zeta`, expected one of `zulu`, `alpha`, `beta`"},
      // Absent keys are looked for only after every present key was read.
      {R"({"alpha": -1})", "alpha: invalid value: integer `-1`, expected u32"},
      // A stray key wins over a missing one.
      {R"({"other": 1})", "other: unknown field `other`, expected one of `zulu`, `alpha`, `beta`"},
      // Only missing keys: the first in declaration order.
      {R"({"beta": "b"})", "missing field `zulu`"},
  });
}

// The integer rows go one step past a bound: 65536 for u16, -129 and 128 for i8,
// 9223372036854775808 for i64. That last one still fits an unsigned 64-bit number, so it is
// refused for its value, not its type.
TEST(RecordFromValue, ChecksPlainValueTypes) {
  expect_value_failures<Widths>({
      {R"({"u32": 4294967296})", "u32: invalid value: integer `4294967296`, expected u32"},
      {R"({"u32": -1})", "u32: invalid value: integer `-1`, expected u32"},
      {R"({"u32": 12.5})", "u32: invalid type: floating point `12.5`, expected u32"},
      {R"({"u32": 2.0})", "u32: invalid type: floating point `2.0`, expected u32"},
      {R"({"u32": "5"})", R"(u32: invalid type: string "5", expected u32)"},
      {R"({"u16": 65536})", "u16: invalid value: integer `65536`, expected u16"},
      {R"({"u8": 256})", "u8: invalid value: integer `256`, expected u8"},
      {R"({"i8": -129})", "i8: invalid value: integer `-129`, expected i8"},
      {R"({"i8": 128})", "i8: invalid value: integer `128`, expected i8"},
      {R"({"i64": 9223372036854775808})", "i64: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"f64": "52"})", R"(f64: invalid type: string "52", expected f64)"},
      {R"({"f64": null})", "f64: invalid type: null, expected f64"},
      {R"({"u64": [1]})", "u64: invalid type: sequence, expected u64"},
      {R"({"u64": {"a": 1}})", "u64: invalid type: map, expected u64"},
  });
  // These are the bounds themselves, which must pass. `f64` takes the integer 52, though an
  // integer member refuses 2.0.
  auto widths = read_json<Widths>(R"({"u32": 4294967295, "u16": 65535, "i8": -128, "f64": 52, "i64": -5})");
  ASSERT_THAT(widths, Succeeds());
  EXPECT_EQ(widths.value().u32, 4294967295u);
  EXPECT_EQ(widths.value().i8, -128);
  EXPECT_EQ(widths.value().f64, 52.0);
  EXPECT_EQ(widths.value().i64, -5);
  // Values built in code hold small integers as signed numbers; they read all the same.
  Value built = {{"u32", 7}};
  auto from_built = read_value<Widths>(built);
  ASSERT_THAT(from_built, Succeeds());
  EXPECT_EQ(from_built.value().u32, 7u);
}

// The path grows with each container entered. Elements before the failing one read well, so the
// second gives `[1]`, and with a list inside a record inside a list it becomes `[0].windows[1]`.
TEST(RecordFromValue, PathsOfListsMapsAndOptionalKeys) {
  expect_value_failures<std::vector<Stage>>({
      {R"([{"name": "a", "selector": {}}, "x"])", R"([1]: invalid type: string "x", expected struct Stage)"},
      {R"([{"name": "a", "selector": {}, "windows": ["w", 3]}])",
       "[0].windows[1]: invalid type: integer `3`, expected a string"},
  });
  // The paths use the keys of the JSON, such as `allowHosts`, and not the names of the C++ fields.
  expect_value_failures<Browser>({
      {R"({"startUrl": "a", "viewport": {"width": 1, "height": 2, "deviceScaleFactor": "x"}})",
       R"(viewport.deviceScaleFactor: invalid type: string "x", expected f64)"},
      {R"({"startUrl": "a", "allowHosts": "x"})",
       R"(allowHosts: invalid type: string "x", expected a sequence)"},
  });
  // Map keys enter the path as names, just as members do.
  expect_value_failures<std::map<std::string, std::uint32_t>>({
      {R"({"report.txt": "x"})", R"(report.txt: invalid type: string "x", expected u32)"},
      // A single key "." prints as "." and so is shown without a path.
      {R"({".": "x"})", R"(invalid type: string "x", expected u32)"},
      {"[]", "invalid type: sequence, expected a map"},
  });
  // An explicit null counts as unset for a nested record too, and is not read as a Viewport.
  auto with_null = read_json<Browser>(R"({"startUrl": "a", "viewport": null})");
  ASSERT_THAT(with_null, Succeeds());
  EXPECT_FALSE(with_null.value().viewport.has_value());
}

// `Form<ParamRef>` decides between the two shapes after taking the whole value. It has one message
// for every mismatch, placed at the key that holds the form: a bad `param` under `domain` is
// reported at `domain`, not at `domain.param`.
TEST(RecordFromValue, ReadsCustomValueFormsWithTheKeyPath) {
  auto literal = read_json<Cookie>(R"({"value": "v"})");
  ASSERT_THAT(literal, Succeeds());
  EXPECT_EQ(literal.value().value.literal, "v");
  auto reference = read_json<Cookie>(R"({"value": {"param": "base", "format": "{}/login"}})");
  ASSERT_THAT(reference, Succeeds());
  EXPECT_EQ(reference.value().value.param, "base");
  EXPECT_EQ(reference.value().value.format, "{}/login");
  // It has to stay equal to `kMessage` in `Form<ParamRef>::read`.
  const std::string message = R"(expected a string or { param = "<name>", format = "…{}…" })";
  expect_value_failures<Cookie>({
      {R"({"value": {"format": "x"}})", "value: " + message},
      {R"({"value": 5})", "value: " + message},
      {R"({"value": "v", "domain": {"param": 5}})", "domain: " + message},
  });
}

// A record read out of a value already taken still gets the full path: `w` from the map, `file`
// from the form and `size` from the record. When `file` itself is absent, the failure stays at
// `w`.
TEST(RecordFromValue, FormsReadRecordsInsideTakenValues) {
  auto wrapped = read_json<std::map<std::string, Wrapped>>(R"({"w": {"file": [1, "a"]}})");
  ASSERT_THAT(wrapped, Succeeds());
  EXPECT_EQ(wrapped.value().at("w").file, (FileRef{1, "a"}));
  expect_value_failures<std::map<std::string, Wrapped>>({
      {R"({"w": {"file": {"size": "x"}}})", R"(w.file.size: invalid type: string "x", expected u64)"},
      {R"({"w": {"file": {}}})", "w.file: missing field `size`"},
      {R"({"w": []})", "w: expected { file = … }"},
  });
  // From text the failure is placed where the taken value ended.
  EXPECT_THAT(read_text<Wrapped>(R"({"file": {"size": "x"}} )"),
              FailsWith(R"(invalid type: string "x", expected u64 at line 1 column 23)"));
  // Writing uses the object form of the inner record, whichever form it was read from.
  EXPECT_EQ(write_compact(Wrapped{{2, "b"}}), R"({"file":{"size":2,"sha256":"b"}})");
}

}  // namespace
}  // namespace tav::json
