/*
 * Covers reading a table that refers to a target set, and the format string inside it.
 * parse_targets_reference has three outcomes: a reference, a value that is no reference, and a
 * fault with a message. parse_target_format splits a format into field and literal parts, which
 * the reference then carries.
 */
#include "spec/template/targets_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// EXPECT_TRUE is used because ASSERT_TRUE needs a function that returns void. A text that does not
// parse marks the test as failed and goes on with a null value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(value).value() : json::Value();
}

TEST(ParseTargetsReference, ReadsTargetsConditionsAndFormat) {
  const auto plain = parse_targets_reference(parsed(R"({"targets": "db-hosts"})"));
  // The outer result tells whether there was a fault, the inner optional whether the value is a
  // reference at all. Both must hold before the dereference below.
  ASSERT_TRUE(plain.has_value() && plain.value().has_value());
  // Without a format the reference gets one part, the field address. In a part, true marks a field
  // and false literal text.
  EXPECT_EQ(*plain.value(), (TargetsReference{"db-hosts", {}, {{true, "address"}}}));

  const auto full = parse_targets_reference(parsed(
      R"({"targets": "db-hosts", "where": {"zone": {"label": "topology/zone"}, "env": "prod"}, "format": "{address}:5432"})"));
  ASSERT_TRUE(full.has_value() && full.value().has_value());
  // The conditions come out in key order, env before zone, although the text has them the other
  // way round. Their flag is true when the attribute is compared with a label and false for a
  // plain string.
  EXPECT_EQ(*full.value(), (TargetsReference{"db-hosts",
                                             {{"env", false, "prod"}, {"zone", true, "topology/zone"}},
                                             {{true, "address"}, {false, ":5432"}}}));
}

TEST(ParseTargetsReference, LeavesOtherValuesAlone) {
  // Without the key "targets" a value is ordinary data and gives success with an empty optional.
  // The near miss "target" is not reported.
  for (const char* text : {R"({"target": "x"})", R"({"port": 1})", "{}", R"("db-hosts")", "[1]"}) {
    SCOPED_TRACE(text);
    const auto reference = parse_targets_reference(parsed(text));
    ASSERT_TRUE(reference.has_value());
    EXPECT_FALSE(reference.value().has_value());
  }
}

TEST(ParseTargetsReference, ReportsTheFirstFault) {
  // Faults have a fixed order. With "Db", when and zz in one table, the unknown key when is
  // reported ahead of the bad name and of zz. A label condition with a further key is refused as a
  // whole.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"targets": "Db"})", "targets names a target set"},
      {R"({"targets": 3})", "targets names a target set"},
      {R"({"targets": "Db", "when": 1, "zz": 2})", "unknown key \"when\" (targets, where, format)"},
      {R"({"targets": "a", "where": "prod"})", "where is a table of attribute = value"},
      {R"({"targets": "a", "where": {"env": 1}})", "where.env is a string or { label = \"<key>\" }"},
      {R"({"targets": "a", "where": {"zone": {"label": "zone", "default": "a"}}})",
       "where.zone is a string or { label = \"<key>\" }"},
      {R"({"targets": "a", "format": 5})", "format is a string"},
      {R"({"targets": "a", "format": "x"})", "format \"x\" names no field"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_THAT(parse_targets_reference(parsed(text)), FailsWith(message));
  }
}

TEST(ParseTargetFormat, ReadsFieldsLiteralsAndDoubledBraces) {
  // The scan goes from left to right: "{{" gives a literal brace, "{address}" the field, and "}}"
  // the closing brace.
  EXPECT_THAT(parse_target_format("{{{address}}}"),
              HasValue(TargetFormat{{false, "{"}, {true, "address"}, {false, "}"}}));
  EXPECT_THAT(parse_target_format("http://{name}:{port_1}/x"),
              HasValue(TargetFormat{
                  {false, "http://"}, {true, "name"}, {false, ":"}, {true, "port_1"}, {false, "/x"}}));
  // Builds a field name of 63 characters, the longest one accepted; 64 is refused in the next
  // test.
  EXPECT_THAT(parse_target_format(std::string(63, 'a').insert(0, "{") + "}"),
              HasValue(TargetFormat{{true, std::string(63, 'a')}}));
}

TEST(ParseTargetFormat, RefusesFaultyFormats) {
  // In "{{x}}" both braces are escaped, so x is literal text and no field remains. In "{a}}" the
  // first brace closes the field and the second stands alone.
  const std::pair<std::string, std::string> cases[] = {
      {"x", "format \"x\" names no field"},
      {"{{x}}", "format \"{{x}}\" names no field"},
      {"{address", "format \"{address\": unterminated {"},
      {"a{", "format \"a{\": unterminated {"},
      {"a}b", "format \"a}b\": a single } (write }})"},
      {"{a}}", "format \"{a}}\": a single } (write }})"},
      {"{Address}", "format \"{Address}\": {Address} is not a field"},
      {"{}", "format \"{}\": {} is not a field"},
      {"{1a}", "format \"{1a}\": {1a} is not a field"},
      {"{" + std::string(64, 'a') + "}", "is not a field"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // A substring match is used because the row with the long name gives just the end of its
    // message.
    EXPECT_THAT(parse_target_format(text), FailsWith(::testing::HasSubstr(message)));
  }
}

}  // namespace
}  // namespace tav::spec
