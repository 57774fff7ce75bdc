// Enumerations: by name, and in the one-key-table form where an enumeration allows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/input.h"
#include "sample_records.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace {

using namespace sample;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::tav::testing::Succeeds;

// Reads by way of a parsed value, so errors name the path to the member; `read_text`, used further
// down, reports line and column instead. Text that does not parse fails the test here, and a null
// value is read in its place so that the caller still gets a result to look at.
Result<Notify, ReadError> read_notify(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return read_value<Notify>(value ? value.value() : Value());
}

TEST(EnumRead, ReadsNamesExactly) {
  auto notify = read_notify(R"({"kind": "github", "also": ["gitlab", "webhook"], "charset": "printable"})");
  ASSERT_THAT(notify, Succeeds());
  EXPECT_EQ(notify.value().kind, NotifyKind::Github);
  EXPECT_EQ(notify.value().also, (std::vector<NotifyKind>{NotifyKind::Gitlab, NotifyKind::Webhook}));
  EXPECT_EQ(notify.value().charset, Charset::Printable);
  // The text has no `profile`, so this is the member's default.
  EXPECT_EQ(notify.value().profile, InputProfile::PrometheusRemoteWrite);

  // The list of alternatives is worded by its length: one name stands alone, two are joined by
  // "or", and three follow "one of". Names match exactly, with neither case nor white space
  // forgiven. An error inside a list carries the index, as in `also[1]`, while a missing field of
  // the outermost record has no path before it.
  const struct {
    std::string json;
    std::string error;
  } failures[] = {
      {R"({"kind": "GitHub"})",
       "kind: unknown variant `GitHub`, expected one of `webhook`, `github`, `gitlab`"},
      {R"({"kind": " github"})",
       "kind: unknown variant ` github`, expected one of `webhook`, `github`, `gitlab`"},
      {R"({"kind": "github", "charset": "ascii"})",
       "charset: unknown variant `ascii`, expected `any` or `printable`"},
      {R"({"kind": "github", "profile": "otlp"})",
       "profile: unknown variant `otlp`, expected `prometheus-remote-write`"},
      {R"({"kind": 1})", "kind: invalid type: integer `1`, expected string or map"},
      {R"({"kind": ["name"]})", "kind: invalid type: sequence, expected string or map"},
      {R"({"kind": null})", "kind: invalid type: null, expected string or map"},
      {R"({"kind": "github", "also": ["gitlab", "git-lab"]})",
       "also[1]: unknown variant `git-lab`, expected one of `webhook`, `github`, `gitlab`"},
      {R"({"charset": "any"})", "missing field `kind`"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.json);
    EXPECT_THAT(read_notify(failure.json), FailsWith(failure.error));
  }
}

// In this form the variant's name is the single key and its content must be null, so {"webhook":
// null} reads the same as "webhook".
TEST(EnumRead, ReadsTheOneKeyTableForm) {
  auto notify = read_notify(R"({"kind": {"webhook": null}, "charset": null})");
  ASSERT_THAT(notify, Succeeds());
  EXPECT_EQ(notify.value().kind, NotifyKind::Webhook);
  // For an optional enumeration, null means no value; it is not taken for a variant.
  EXPECT_FALSE(notify.value().charset.has_value());

  // The path tells which step refused: wrong content is reported under the variant, as
  // `kind.webhook`, but a wrong number of keys or an unknown name under `kind` itself.
  const struct {
    std::string json;
    std::string error;
  } failures[] = {
      {R"({"kind": {"webhook": {}}})", "kind.webhook: invalid type: map, expected unit"},
      {R"({"kind": {"webhook": true}})", "kind.webhook: invalid type: boolean `true`, expected unit"},
      {R"({"kind": {}})", "kind: invalid value: map, expected map with a single key"},
      {R"({"kind": {"webhook": null, "github": null}})",
       "kind: invalid value: map, expected map with a single key"},
      // The size is judged before the names.
      {R"({"kind": {"slack": null, "github": null}})",
       "kind: invalid value: map, expected map with a single key"},
      {R"({"kind": {"slack": {}}})",
       "kind: unknown variant `slack`, expected one of `webhook`, `github`, `gitlab`"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.json);
    EXPECT_THAT(read_notify(failure.json), FailsWith(failure.error));
  }
  EXPECT_THAT(read_text<Notify>(R"({"kind": {"gitlab": null}})"), Succeeds());
  // Column 22 is the closing brace right after the `1`, which is column 21.
  EXPECT_THAT(read_text<Notify>(R"({"kind": {"gitlab": 1}})"),
              FailsWith("invalid type: integer `1`, expected unit at line 1 column 22"));
}

// Here a table is refused even if it would name a valid variant, and the message gives the
// enumeration's type name where the other form says "string or map".
TEST(EnumRead, NameOnlyEnumerationsRefuseTables) {
  EXPECT_THAT(read_text<Need>(R"({"pointer": "wheel"})"), Succeeds());
  // Column 12 is the space before the inner brace: the table is refused before any of it is
  // counted. An unknown name, as below, is reported at its closing quote, column 19.
  EXPECT_THAT(read_text<Need>(R"({"pointer": {"wheel": null}})"),
              FailsWith("invalid type: map, expected enum Pointer at line 1 column 12"));
  EXPECT_THAT(
      read_text<Need>(R"({"pointer": "Wheel"})"),
      FailsWith(
          "unknown variant `Wheel`, expected one of `no`, `always`, `click`, `wheel` at line 1 column 19"));
}

TEST(EnumRead, NamesAndLookUp) {
  EXPECT_EQ(enum_name(NotifyKind::Gitlab), "gitlab");
  EXPECT_EQ(enum_from_name<NotifyKind>("github"), NotifyKind::Github);
  // Looking up a name that does not match exactly gives no value rather than a default.
  EXPECT_EQ(enum_from_name<NotifyKind>("GitHub"), std::nullopt);
  EXPECT_EQ(write_compact(std::vector<Pointer>{Pointer::Click, Pointer::No}), R"(["click","no"])");
}

TEST(Messages, ListAlternativesAndDescribeValues) {
  // An empty list of alternatives has its own wording, since "expected one of" would have nothing
  // to follow it.
  constexpr std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", {}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field("x", three), "unknown field `x`, expected one of `a`, `b`, `c`");
  // A whole number held as a float keeps its ".0", which tells it from an integer in a message,
  // and 1e20 is written out without an exponent.
  EXPECT_EQ(describe_float(2.0), "floating point `2.0`");
  EXPECT_EQ(describe_float(1e20), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_string("a\"b\n"), R"(string "a\"b\n")");
  EXPECT_EQ(describe(Value(nullptr)), "null");
  EXPECT_EQ(describe(Value(-3)), "integer `-3`");
}

// Names that come from the input are escaped and cut: raw, a line feed forged a log line of its own,
// an escape sequence reached the terminal, and a megabyte of name became a megabyte of message.
TEST(Messages, NamesFromTheInputAreEscapedAndCut) {
  // The line feed and the escape byte 0x1b become visible text, so the message stays on one line;
  // the printable `[31m` after them is left as it is.
  EXPECT_EQ(unknown_variant("a\nINFO forged \x1b[31m", {}),
            R"(unknown variant `a\nINFO forged \u{1b}[31m`, there are no variants)");
  EXPECT_EQ(unknown_field("k\r\n", {}), R"(unknown field `k\r\n`, there are no fields)");
  EXPECT_EQ(duplicate_field("d\n"), R"(duplicate field `d\n`)");
  const std::string long_name(5000, 'x');
  // Of the 5000 characters the first kShownNameChars stay, and one ellipsis, inside the backticks,
  // marks the cut.
  EXPECT_EQ(unknown_variant(long_name, {}),
            "unknown variant `" + std::string(kShownNameChars, 'x') + "\u2026`, there are no variants");
  // An index joins the name before it without a dot, and names within a path are escaped too.
  EXPECT_EQ(ReadPath({PathSegment{std::string("items")}, PathSegment{std::size_t{2}},
                      PathSegment{std::string("evil\nline")}})
                .to_string(),
            R"(items[2].evil\nline)");
}

}  // namespace
}  // namespace tav::json
