/*
 * Checks the layout rules of the canonical text on values built in memory, so a case can pin an
 * exact byte limit. Most cases go through a helper that wraps a spec in a fixed document, writes
 * it with an empty comment index and cuts off the part before the spec. The last two cases call
 * the writer directly, one of them with a source text as well.
 */
#include "spec/canonical/canonical_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"

namespace tav::spec {
namespace {

using ::testing::HasSubstr;

json::Value document(json::Value spec) {
  return json::Value{{"apiVersion", "v1"},
                     {"kind", "Layer"},
                     {"metadata", {{"name", "x"}, {"owner", "o"}}},
                     {"spec", std::move(spec)}};
}

// The wrapped document says "Layer" whatever `kind` is, so for a Template case only the argument
// differs.
std::string spec_text(json::Value spec, core::SpecKind kind = core::SpecKind::Layer) {
  const std::string text = write_canonical_text(document(std::move(spec)), kind, CommentIndex{});
  const std::size_t begin = text.find("owner = \"o\"\n\n");
  // The marker is 13 bytes: 11 for the owner line and two newlines. If it is missing, the whole
  // text comes back, so a failed comparison shows what was written.
  return begin == std::string::npos ? text : text.substr(begin + 13);
}

TEST(CanonicalText, WritesNullAsAnEmptyString) {
  EXPECT_EQ(spec_text({{"a", nullptr}}), "[spec]\na = \"\"\n");
}

TEST(CanonicalText, WritesWholeIntegerRanges) {
  // The maximum exceeds the signed 64-bit range and the minimum needs a sign, so neither integer
  // type alone could carry both.
  EXPECT_EQ(spec_text({{"max", std::numeric_limits<std::uint64_t>::max()},
                       {"min", std::numeric_limits<std::int64_t>::min()}}),
            "[spec]\nmax = 18446744073709551615\nmin = -9223372036854775808\n");
}

TEST(CanonicalText, KeepsSmallTablesBelowWithInlineUpToFourEntriesAndEightyBytes) {
  // "{ a = \"…\" }" is 10 bytes around the text.
  const auto with = [](json::Value table) {
    return spec_text({{"uses", {{"u", {{"template", "t"}, {"with", {{"p", std::move(table)}}}}}}}});
  };
  // 70 + 10 = 80 bytes still fits, and 71 gives 81. The key and `p = ` are not counted.
  EXPECT_THAT(with({{"a", std::string(70, 'x')}}), HasSubstr("[spec.uses.u.with]\np = { a = \""));
  EXPECT_THAT(with({{"a", std::string(71, 'x')}}), HasSubstr("[spec.uses.u.with.p]\na = \""));
  EXPECT_THAT(with({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}),
              HasSubstr("[spec.uses.u.with]\np = { a = 1, b = 2, c = 3, d = 4 }\n"));
  EXPECT_THAT(with({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}),
              HasSubstr("[spec.uses.u.with.p]\na = 1\n"));
  // A reference table inside keeps the table inline, a plain table does not.
  EXPECT_THAT(with({{"a", {{"param", "x"}}}}), HasSubstr("p = { a = { param = \"x\" } }\n"));
  // Only `p` gets its own header; the inner table stays inline beneath it.
  EXPECT_THAT(with({{"a", {{"b", 1}}}}), HasSubstr("[spec.uses.u.with.p]\na = { b = 1 }\n"));
  // Directly under `with`, the same rule makes a small table a key line of the use.
  EXPECT_THAT(spec_text({{"uses", {{"u", {{"template", "t"}, {"with", {{"p", 1}}}}}}}}),
              HasSubstr("[spec.uses.u]\ntemplate = \"t\"\nwith = { p = 1 }\n"));
}

TEST(CanonicalText, WritesParameterDeclarationsOnOneLineUpTo120Bytes) {
  // "{ type = \"string\", description = \"…\" }" is 37 bytes around the text.
  const auto params = [](std::size_t length) {
    return spec_text({{"params", {{"p", {{"type", "string"}, {"description", std::string(length, 'x')}}}}}},
                     core::SpecKind::Template);
  };
  EXPECT_THAT(params(83), HasSubstr("[spec.params]\np = { type = \"string\", description = \""));
  // 84 + 37 = 121 bytes is one too many. Under its own header `description` comes first, while the
  // inline form starts with `type`.
  EXPECT_THAT(params(84), HasSubstr("[spec.params.p]\ndescription = \""));
}

TEST(CanonicalText, WritesAnEmptyValueAsNothing) {
  EXPECT_EQ(write_canonical_text(json::Value::object(), core::SpecKind::Test, CommentIndex{}), "");
  // A `metadata` or `spec` that is no table is left out without an error.
  EXPECT_EQ(write_canonical_text(json::Value{{"kind", "Test"}, {"metadata", 1}, {"spec", "x"}},
                                 core::SpecKind::Test, CommentIndex{}),
            "kind = \"Test\"\n");
}

TEST(CanonicalText, WritesWithoutCommentsWhenTheSourceIsRefused) {
  // The second line has a key without a value, so the source does not parse and its comment is
  // dropped, while the value is still written in full.
  const std::string text =
      canonical_text(document({{"precedence", 1}}), core::SpecKind::Layer, "# lost\nprecedence = \n");
  EXPECT_EQ(text,
            "apiVersion = \"v1\"\nkind = \"Layer\"\n\n[metadata]\nname = \"x\"\nowner = \"o\"\n\n[spec]\n"
            "precedence = 1\n");
}

}  // namespace
}  // namespace tav::spec
