// Records read from wire text: unknown members skipped, duplicates refused, failures with a place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sample_records.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace {

using namespace sample;
using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;

// `message` is the whole error text with line and column, so a change to a case's spacing moves
// the expected column too.
struct FailureCase {
  std::string text;
  std::string message;
};

// T appears in no parameter and must be named at the call, as in `expect_failures<FileRef>`. The
// trace gives the text of the failing row, because the matcher sees just the result.
template <typename T>
void expect_failures(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(read_text<T>(c.text), FailsWith(c.message));
  }
}

// A record is read from an object by name or from an array by position, where the position is the
// place in `Record<T>::members`. The two forms can be mixed inside one list.
TEST(RecordFromText, ReadsMembersInAnyOrderInBothForms) {
  // The names come in the reverse of their declared order, which matters in the array form alone.
  EXPECT_THAT(read_text<FileRef>(R"({"sha256": "ab", "size": 3})"),
              ::tav::testing::HasValue(FileRef{3, "ab"}));
  EXPECT_THAT(read_text<FileRef>(R"( [3, "ab"] )"), ::tav::testing::HasValue(FileRef{3, "ab"}));
  EXPECT_THAT(read_text<std::vector<FileRef>>(R"([[1, "a"], {"size": 2, "sha256": "b"}])"),
              ::tav::testing::HasValue(std::vector<FileRef>{{1, "a"}, {2, "b"}}));
}

// A missing member can be known only once the object ends, so it is placed at the closing brace:
// column 11 for `{"size": 1}`. A duplicate is placed at the colon after the repeated name, column
// 19, before its value is read; an equal value does not excuse it. Names match by exact case, so
// `Size` is skipped as unknown and `size` is reported missing.
TEST(RecordFromText, RefusesMissingAndDuplicateMembers) {
  expect_failures<FileRef>({
      {"{}", "missing field `size` at line 1 column 2"},
      {R"({"size": 1})", "missing field `sha256` at line 1 column 11"},
      {R"({"size": 1, "size": 1, "sha256": "a"})", "duplicate field `size` at line 1 column 19"},
      {"{\n  \"Size\": 1,\n  \"sha256\": \"a\"\n}", "missing field `size` at line 4 column 1"},
  });
}

// A skipped value does not count toward the 127-level limit that holds for values which are kept:
// 100'000 nested lists pass here.
TEST(RecordFromText, SkipsUnknownMembersOfAnyShape) {
  // It sits between two wanted members, so reading has to resume at the right byte after the skip
  // for `sha256` to be found.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto skipped =
      read_text<FileRef>(R"({"extra": {"a": [1, {"b": null}], "c": "\u00e9"}, "size": 1, "deep": )" + deep +
                         R"(, "sha256": "a", "last": -1.5e3})");
  EXPECT_THAT(skipped, ::tav::testing::HasValue(FileRef{1, "a"}));
  // Skipped values must still be well-formed, at any depth.
  expect_failures<FileRef>({
      {R"({"extra": [1, 2,], "size": 1, "sha256": "a"})", "trailing comma at line 1 column 17"},
      {R"({"extra": {"a" 1}, "size": 1, "sha256": "a"})", "expected `:` at line 1 column 16"},
      {R"({"extra": [}, "size": 1, "sha256": "a"})", "expected value at line 1 column 12"},
      {R"({"extra": "\q", "size": 1, "sha256": "a"})", "invalid escape at line 1 column 13"},
      {R"({"extra": 01, "size": 1, "sha256": "a"})", "invalid number at line 1 column 12"},
      {R"({"extra": [[[[)", "EOF while parsing a value at line 1 column 14"},
      {"{\"extra\": " + std::string(50'000, '[') + "}", "expected value at line 1 column 50011"},
  });
}

// `ok` is kept as a Value, so its depth adds to that of the record around it: 1 + 126 = 127 levels
// pass, 1 + 127 do not.
TEST(RecordFromText, LimitsTheDepthOfReadContainers) {
  // Each list level counts; the record's own object is level 1.
  using Nested = std::vector<std::vector<std::vector<std::uint32_t>>>;
  EXPECT_THAT(read_text<Nested>("[[[1]]]"), ::tav::testing::HasValue(Nested{{{1}}}));
  std::string deep_value = std::string(126, '[') + std::string(126, ']');
  EXPECT_THAT(read_text<Response>(R"({"id": 1, "ok": )" + deep_value + "}"), Succeeds());
  // One more list level makes 127. The text before the value is 16 bytes long, so the bracket that
  // goes too deep is byte 16 + 127 = 143.
  deep_value = "[" + deep_value + "]";
  EXPECT_THAT(read_text<Response>(R"({"id": 1, "ok": )" + deep_value + "}"),
              FailsWith("recursion limit exceeded at line 1 column 143"));
}

// An optional member reads null as unset, while a defaulted one may be absent but not null:
// `"secrets": null` is refused at the last byte of the null.
TEST(RecordFromText, OptionalAndDefaultedMembers) {
  auto without_usage = read_text<AgentConfig>(R"({"server": "s", "usage": null})");
  ASSERT_THAT(without_usage, Succeeds());
  EXPECT_FALSE(without_usage.value().usage.has_value());
  EXPECT_TRUE(without_usage.value().secrets.empty());
  // Unlike a record, a map accepts a repeated name; `products` is left out to show that it stays
  // empty.
  auto with_usage =
      read_text<AgentConfig>(R"({"server": "s", "usage": {"object": "o"}, "secrets": {"a": "1", "a": "2"}})");
  ASSERT_THAT(with_usage, Succeeds());
  EXPECT_EQ(with_usage.value().usage, (Usage{"o", {}}));
  // A map keeps the last value of a name given twice.
  EXPECT_EQ(with_usage.value().secrets.at("a"), "2");
  expect_failures<AgentConfig>({
      {R"({"server": "s", "secrets": null})", "invalid type: null, expected a map at line 1 column 31"},
  });
}

// Trailing members that are not required may be left off an array. In RunFile the optional
// `logon_ms` stands before the required `since_ms`, so `[7]` is too short, and the length reported
// is 2, the index of the first required member without a value, not the 1 element given. An array
// that is too long is reported with its real length.
TEST(RecordFromText, PositionalFormMayLeaveOffOnlyOptionalTails) {
  EXPECT_THAT(read_text<LockedFile>("[7]"), ::tav::testing::HasValue(LockedFile{7, std::nullopt}));
  EXPECT_THAT(read_text<LockedFile>("[7, null]"), ::tav::testing::HasValue(LockedFile{7, std::nullopt}));
  EXPECT_THAT(read_text<LockedFile>("[7, 9]"), ::tav::testing::HasValue(LockedFile{7, 9}));
  expect_failures<RunFile>({
      {"[7]", "invalid length 2, expected struct RunFile with 3 elements at line 1 column 3"},
      {"[7, null, 1, 2]", "invalid length 4, expected fewer elements in array at line 1 column 15"},
      {"[7, null, 1,]", "trailing comma at line 1 column 13"},
  });
  // Here the index of the first required member is 0, which happens to equal the length given.
  expect_failures<LockedFile>(
      {{"[]", "invalid length 0, expected struct LockedFile with 2 elements at line 1 column 2"}});
}

// A value of the wrong kind is placed at its last byte, column 3 for `"x"`. A complete record is
// not enough: anything but white space after it is refused at its first byte.
TEST(RecordFromText, RefusesOtherValuesAndTrailingText) {
  expect_failures<FileRef>({
      {R"("x")", R"(invalid type: string "x", expected struct FileRef at line 1 column 3)"},
      {"null", "invalid type: null, expected struct FileRef at line 1 column 4"},
      {R"({"size": 1, "sha256": "a",})", "trailing comma at line 1 column 27"},
      {R"({"size": 1, "sha256": "a"} x)", "trailing characters at line 1 column 28"},
      {R"({"size": 1, "sha256": "a"}{})", "trailing characters at line 1 column 27"},
      {R"({"size": 1, "sha256": "a")", "EOF while parsing an object at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
  });
}

// An integer that does not fit is an invalid value, a float an invalid type, even when it is
// whole: 1e2 is refused as `100.0`. Integers past 64 bits have already become floats by then,
// hence the type message for 18446744073709551616. `+1` is not JSON at all and fails in the text
// reader, before the member's type matters.
TEST(RecordFromText, IntegerMembersRefuseWhatTheyCannotHold) {
  expect_failures<Widths>({
      {R"({"u32": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 11"},
      {R"({"u32": 1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 11"},
      {R"({"u32": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"u32": -0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 10"},
      {R"({"u32": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"u64": 18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 28"},
      {R"({"i64": -9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 28"},
      {R"({"u32": "1"})", R"(invalid type: string "1", expected u32 at line 1 column 11)"},
      {R"({"u32": +1})", "expected value at line 1 column 9"},
  });
  // The extremes themselves are accepted, and 1e-400 underflows to zero instead of failing. The
  // other members are defaulted, so they need not be given.
  auto limits =
      read_text<Widths>(R"({"u64": 18446744073709551615, "i64": -9223372036854775808, "f64": 1e-400})");
  ASSERT_THAT(limits, Succeeds());
  EXPECT_EQ(limits.value().u64, 18446744073709551615u);
  EXPECT_EQ(limits.value().i64, INT64_MIN);
  EXPECT_EQ(limits.value().f64, 0.0);
}

TEST(RecordFromText, AnswerLines) {
  // Fixing the type here lets the blocks below differ only in their line of text.
  const auto read_response = [](std::string_view line) { return read_text<Response>(line); };
  {
    // A null `ok` leaves the optional empty; it does not hold a Value that is null.
    auto answer = read_response(R"({"id": 5, "ok": null})");
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(answer.value().id, 5u);
    EXPECT_FALSE(answer.value().ok.has_value());
  }
  {
    // Nothing in the record makes `ok` and `err` exclude each other, and the unknown `x` is
    // skipped.
    auto answer =
        read_response(R"({"id": 5, "ok": {"b": 1}, "err": {"kind": "error", "message": "m"}, "x": [1]})");
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(answer.value().err->kind, FailureKind::Error);
    EXPECT_EQ(answer.value().err->message, "m");
  }
  {
    // Order is free at both levels: `err` comes before `id`, and `message` before `kind`.
    auto answer = read_response(R"({"err": {"message": "gone", "kind": "fail"}, "id": 5})");
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(answer.value().err->kind, FailureKind::Fail);
    EXPECT_EQ(answer.value().err->message, "gone");
  }
  {
    // Both the response and the failure inside it are given by position: id, ok, err, and then
    // kind, message.
    auto answer = read_response(R"([5, {"a": 1}, ["error", "text"]])");
    ASSERT_THAT(answer, Succeeds());
    EXPECT_EQ(write_compact(*answer.value().ok), R"({"a":1})");
    EXPECT_EQ(answer.value().err->message, "text");
  }
  // The two members after `id` are optional, so one element is a complete response.
  EXPECT_THAT(read_response("[5]"), Succeeds());
  // A failure inside `err` carries a place but no path. Where the value is not a record at all,
  // the `expecting` text of Failure stands in for the usual `struct Failure`.
  expect_failures<Response>({
      {R"({"ok": null})", "missing field `id` at line 1 column 12"},
      {R"({"id": 1, "id": 1})", "duplicate field `id` at line 1 column 15"},
      {R"({"id": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"id": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10"},
      {"[]", "invalid length 0, expected struct Response with 3 elements at line 1 column 2"},
      {"[1, null, null, 4]", "invalid length 4, expected fewer elements in array at line 1 column 18"},
      {R"({"id": 1, "err": {"kind": "Fail", "message": "m"}})",
       "unknown variant `Fail`, expected `fail` or `error` at line 1 column 32"},
      {R"({"id": 1, "err": {"kind": "fail"}})", "missing field `message` at line 1 column 33"},
      {R"({"id": 1, "err": {"kind": "fail", "kind": "fail"}})", "duplicate field `kind` at line 1 column 41"},
      {R"({"id": 1, "err": []})",
       "invalid length 0, expected adjacently tagged enum Failure at line 1 column 19"},
      {R"({"id": 1, "err": 5})",
       "invalid type: integer `5`, expected adjacently tagged enum Failure at line 1 column 18"},
      {R"({"id": 1, "err": {"kind": 1, "message": "m"}})",
       "invalid type: integer `1`, expected enum FailureKind at line 1 column 27"},
  });
}

}  // namespace
}  // namespace tav::json
