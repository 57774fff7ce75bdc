/*
 * Tests reading instance tables, writing them back, and parsing merge paths, the dotted names with
 * optional quotes that key an instance's merge table. Helpers turn JSON text into a value and pass
 * it to the layer or template reader, so a test compares either the result or the exact message.
 * Merge paths are tested alone as well: parse_merge_path gives segments, merge_path_text gives
 * their written form, and parsing that form must give the same segments again. Last come the key
 * check and the usableBy reader.
 */
#include "spec/objects/instances.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "spec/objects/table_keys.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;
using tav::testing::HasValue;

json::Value value_of(std::string_view text) {
  auto value = json::parse(text);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one. Bad JSON marks the test failed and a default value goes on. The message is built
  // just on failure, so error() is not called on a good result.
  EXPECT_TRUE(value) << value.error().text();
  return value ? value.value() : json::Value();
}

Result<LayerInstances> layer_instances(std::string_view text) {
  const json::Value value = value_of(text);
  // The parsed value dies when this function returns, so the instances must own what they hold.
  // The reader takes a pointer because null is valid input and gives an empty set of instances.
  return read_layer_instances(&value);
}

Result<TemplateInstances> template_instances(std::string_view text) {
  const json::Value value = value_of(text);
  return read_template_instances(&value);
}

// The written form of layer instances read from `text`, or the reader's message.
std::string round_trip(std::string_view text) {
  auto instances = layer_instances(text);
  if (!instances) return instances.error().text();
  return json::write_compact(instances_to_value(instances.value()));
}

TEST(Instances, LayerInstancesReadAndWriteBack) {
  // Defaults vanish on writing: ensure present and empty options leave an empty table, while
  // absent stays. In the merge row four keys become three, because two spell the path a, b; the
  // output is ordered by written text, which puts the quoted keys first. For the key .. with
  // prepend, the directive is judged before the path, so the message is about append and not about
  // an empty segment.
  const struct {
    std::string_view input;
    std::string_view written;  // or the message
  } cases[] = {
      {"{}", "{}"},
      {R"({"inputs.cpu": {}})", R"({"inputs.cpu":{}})"},
      {R"({"a": {"ensure": "absent"}, "b": {"ensure": "present"}})", R"({"a":{"ensure":"absent"},"b":{}})"},
      {R"({"a": {"options": {"x": [1, {"y": 2}]}, "raw": "r", "notes": "n"}})",
       R"({"a":{"notes":"n","options":{"x":[1,{"y":2}]},"raw":"r"}})"},
      {R"({"a": {"options": {}}})", R"({"a":{}})"},
      // a.b and "a".b are one path; "a.b" quoted is one segment and stays quoted.
      {R"({"a": {"merge": {"a.b": "append", "\"a\".b": "append", "\"a.b\"": "append", "\"\"": "append"}}})",
       R"({"a":{"merge":{"\"\"":"append","\"a.b\"":"append","a.b":"append"}}})"},
      {"[]", "instances must be a table"},
      {R"({"a": 1})", R"(instances."a": expected a table)"},
      {R"({"a": {"ensure": "gone"}})", R"(instances."a".ensure must be "present" or "absent")"},
      {R"({"a": {"ensure": true}})", R"(instances."a".ensure must be "present" or "absent")"},
      {R"({"a": {"options": []}})", R"(instances."a".options must be a table)"},
      {R"({"a": {"merge": []}})", R"(instances."a".merge must be a table)"},
      {R"({"a": {"merge": {"..": "prepend"}}})", R"(instances."a".merge."..": the only directive is append)"},
      {R"({"a": {"merge": {"x..y": "append"}}})", R"(instances."a".merge: empty segment in "x..y")"},
      {R"({"a": {"raw": 1}})", R"(instances."a".raw must be a string)"},
      {R"({"a": {"notes": []}})", R"(instances."a".notes must be a string)"},
      {R"({"a": {}, "b": {"x": 1}})", R"(instances."b": unknown field "x")"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.input);
    EXPECT_EQ(round_trip(entry.input), entry.written);
  }
  EXPECT_THAT(read_layer_instances(nullptr), HasValue(LayerInstances{}));
}

// The hint needs an unknown field that is itself a table. Its key joins the names down to the
// table that holds known fields: a, then b, then c with options under it gives a.b.c.
TEST(Instances, UnquotedDottedHeadersGetAHint) {
  // [spec.instances.inputs.cpu] holding ensure and options.
  EXPECT_THAT(layer_instances(R"({"inputs": {"cpu": {"ensure": "present", "options": {}}}})"),
              FailsWith(R"(instances."inputs": unknown field "cpu"; instance keys are one quoted key: )"
                        R"([spec.instances."inputs.cpu"])"));
  // One level deeper: [spec.instances.a.b.c] holding options.
  EXPECT_THAT(layer_instances(R"({"a": {"b": {"c": {"options": {}}}}})"),
              FailsWith(R"(instances."a": unknown field "b"; instance keys are one quoted key: )"
                        R"([spec.instances."a.b.c"])"));
  // A name that already holds a dot, and a stranger that is no table, get no hint.
  EXPECT_THAT(layer_instances(R"({"a.b": {"c": {"options": {}}}})"),
              FailsWith(R"(instances."a.b": unknown field "c")"));
  EXPECT_THAT(layer_instances(R"({"a": {"c": 1}})"), FailsWith(R"(instances."a": unknown field "c")"));
}

TEST(Instances, TemplateInstances) {
  auto read = template_instances(R"({"a": {"forEach": {"param": "hosts", "tag": "host"}, "options": {"x": 1},
                                      "notes": "n"}, "b": {}})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read.value().at("a").for_each, (ForEach{"hosts", "host"}));
  EXPECT_EQ(read.value().at("a").instance.notes, "n");
  EXPECT_EQ(read.value().at("b"), TemplateInstance{});

  EXPECT_THAT(template_instances(R"({"a": 1})"), FailsWith(R"(instances."a" must be a table)"));
  EXPECT_THAT(template_instances(R"({"a": {"ensure": "present"}})"),
              FailsWith(R"(instances."a": template instances take no ensure)"));
  // An empty merge table is refused as well: the key's presence counts, not its content.
  EXPECT_THAT(template_instances(R"({"a": {"merge": {}}})"),
              FailsWith(R"(instances."a": template instances take no merge)"));
  // forEach is judged before ensure.
  EXPECT_THAT(template_instances(R"({"a": {"forEach": {}, "ensure": "x"}})"),
              FailsWith(R"(instances."a".forEach: missing field `param`)"));
  EXPECT_THAT(template_instances(R"({"a": {"raw": 5}})"), FailsWith(R"(instances."a".raw must be a string)"));
}

TEST(Instances, MergePaths) {
  // Quotes are written where a segment needs them, so "a".b comes back as a.b, but a space, a dot
  // or a quote inside a segment brings them in. A quote opens a quoted segment when it stands at
  // the start; in a"b it is an ordinary character. Messages show the input escaped, with a tab as
  // \t.
  const struct {
    std::string_view text;
    std::vector<std::string> segments;
    std::string_view written;  // or the message
  } cases[] = {
      {"a.b", {"a", "b"}, "a.b"},
      {R"("a".b)", {"a", "b"}, "a.b"},
      {R"("a.b")", {"a.b"}, R"("a.b")"},
      {R"("")", {""}, R"("")"},
      {R"("a\"b\\c".d)", {"a\"b\\c", "d"}, R"("a\"b\\c".d)"},
      {"x y.z", {"x y", "z"}, R"("x y".z)"},
      {R"(a"b)", {"a\"b"}, R"("a\"b")"},
      {"a..b", {}, R"(empty segment in "a..b")"},
      {".a", {}, R"(empty segment in ".a")"},
      {"a.", {}, R"(empty segment in "a.")"},
      {"", {}, R"(empty segment in "")"},
      {R"("a)", {}, R"(unterminated quote in "\"a")"},
      {R"("a\)", {}, "dangling escape"},
      {R"("a"b)", {}, R"(unexpected 'b' after quoted segment in "\"a\"b")"},
      {"\"a\"\t", {}, R"(unexpected '\t' after quoted segment in "\"a\"\t")"},
      {R"("a"')", {}, R"(unexpected '\'' after quoted segment in "\"a\"'")"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    auto path = parse_merge_path(entry.text);
    // An empty list marks a row that must fail. The row for one empty segment holds a list of size
    // one, so it still counts as a success.
    if (entry.segments.empty()) {
      EXPECT_THAT(path, FailsWith(std::string(entry.written)));
      continue;
    }
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(path.value().segments, entry.segments);
    EXPECT_EQ(merge_path_text(path.value()), entry.written);
  }
  // Paths order by segments, a path before the longer ones it begins.
  EXPECT_LT((MergePath{{"a"}}), (MergePath{{"a", "b"}}));
  EXPECT_LT((MergePath{{"a", "z"}}), (MergePath{{"b"}}));
}

// A written path reads back as the same path, whatever its segments hold.
TEST(Instances, MergePathTextReadsBackAsItself) {
  const std::vector<std::vector<std::string>> paths = {
      {"s\b"},                 // a control character
      {"a\tb", "c"},           // a tab
      {"\r\n", "\0"},          // the other named escapes
      {"cafe\u0301"},          // a combining mark, decomposed
      {"\u0301", "x"},         // a combining mark opening a segment
      {"a\\b", "\\"},          // backslashes
      {"a.b", "."},            // dots
      {"\"", "say \"hi\""},    // quotes
      {"\\u{41}"},             // a backslash before text that looks like an escape
      {"\u200b", "\u00a0"},    // format character, non-breaking space
      {"\U0001F600", "\x7f"},  // non-BMP character, DEL
      {""},
  };
  for (const auto& segments : paths) {
    const MergePath path{segments};
    const std::string written = merge_path_text(path);
    SCOPED_TRACE(written);
    EXPECT_THAT(parse_merge_path(written), HasValue(path));
  }
}

// The escapes of the quoted form are read as their characters; a backslash before any other
// character keeps it literal, and a "u" that opens no escape stays a "u".
TEST(Instances, MergePathEscapes) {
  const struct {
    std::string_view text;
    // The first row passes length 4, since a string made from the bare literal would end before
    // the null byte.
    std::string segment;
  } cases[] = {
      {R"("\t\r\n\0")", std::string("\t\r\n\0", 4)},
      {R"("\u{8}")", "\b"},
      {R"("e\u{301}")", "e\u0301"},
      {R"("\u{1F600}")", "\U0001F600"},
      {R"("\u{10FFFF}")", "\U0010FFFF"},
      {R"("\x")", "x"},
      {R"("\.")", "."},
      {R"("\u")", "u"},
      {R"("\u41")", "u41"},
      {R"("\u{}")", "u{}"},
      {R"("\u{41")", "u{41"},
      {R"("\u{g}")", "u{g}"},
      {R"("\u{1234567}")", "u{1234567}"},
      {R"("\u{110000}")", "u{110000}"},
      {R"("\u{d800}")", "u{d800}"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(parse_merge_path(entry.text), HasValue(MergePath{{entry.segment}}));
  }
}

TEST(TableKeys, KeysAndUsableBy) {
  static constexpr std::array<std::string_view, 2> kKeys = {"a", "b"};
  EXPECT_TRUE(check_table_keys(value_of(R"({"b": 1})"), kKeys));
  // Unknown keys are reported in byte order, so Z comes before c although c stands first in the
  // text.
  EXPECT_THAT(check_table_keys(value_of(R"({"c": 1, "Z": 2})"), kKeys), FailsWith(R"(unknown field "Z")"));
  EXPECT_THAT(check_table_keys(value_of("[]"), kKeys), FailsWith("expected a table"));

  // A missing usableBy, an empty one and an empty teams list read the same: no teams.
  EXPECT_THAT(read_usable_by(value_of("{}")), HasValue(std::vector<std::string>{}));
  EXPECT_THAT(read_usable_by(value_of(R"({"usableBy": {}})")), HasValue(std::vector<std::string>{}));
  EXPECT_THAT(read_usable_by(value_of(R"({"usableBy": {"teams": []}})")),
              HasValue(std::vector<std::string>{}));
  EXPECT_THAT(read_usable_by(value_of(R"({"usableBy": {"teams": ["web"]}})")),
              HasValue(std::vector<std::string>{"web"}));
  EXPECT_THAT(read_usable_by(value_of(R"({"usableBy": "web"})")), FailsWith("expected a table"));
}

}  // namespace
}  // namespace tav::spec
