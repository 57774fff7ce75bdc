// The reading rules that every object type shares, shown on sample types: the three shapes, the
// order in which faults are found, the array form's lengths and the printed path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "object_cases.h"
#include "spec/objects/environment.h"
#include "spec/objects/secret.h"
#include "spec/objects/suite.h"
#include "spec/objects/test.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

TEST(ReadingObjects, SharedRules) {
  const ObjectCase kCases[] = {
      // A value that is neither a table nor an array: the message alone, without a path.
      {object<spec::Test>, R"("t")", fails, R"(invalid type: string "t", expected struct Test)"},
      {object<spec::Test>, R"(5)", fails, "invalid type: integer `5`, expected struct Test"},
      {object<spec::Test>, R"(true)", fails, "invalid type: boolean `true`, expected struct Test"},
      {object<spec::Test>, R"(null)", fails, "invalid type: null, expected struct Test"},
      {object<Suite>, R"(2.0)", fails, "invalid type: floating point `2.0`, expected struct Suite"},
      // Empty tables and arrays: defaults, or the first required key in declaration order.
      {object<Suite>, R"({})", writes, R"({})"},
      {object<Monitor>, R"({})", fails, "missing field `test`"},
      {object<Monitor>, R"([])", fails, "invalid length 0, expected struct Monitor with 6 elements"},
      {object<Alert>, R"([])", fails, "invalid length 2, expected struct Alert with 7 elements"},
      {object<Alert>, R"(["up"])", fails, "invalid length 2, expected struct Alert with 7 elements"},
      {object<SecretConstraints>, R"([])", writes, R"({"charset": "any"})"},
      // One element too many: the whole length.
      {object<ForEach>, R"(["a", "b", "c"])", fails, "invalid length 3, expected fewer elements in array"},
      {object<Suite>,
       R"([[], null, null, null, null, null, {}, {}, [], [], [], 0, null, false, null, null, [], 1])", fails,
       "invalid length 18, expected fewer elements in array"},
      // Keys are met in byte order: upper case first; a stray key ends the read at once.
      {object<Suite>, R"({"zeta": 1, "tests": 5})", fails,
       "tests: invalid type: integer `5`, expected a sequence"},
      {object<Suite>, R"({"Zeta": 1, "tests": 5})", fails,
       "Zeta: unknown field `Zeta`, expected one of `tests`, `testSelector`, `setup`, `teardown`, "
       "`selector`, "
       "`environment`, `params`, `matrix`, `matrixExclude`, `cases`, `quarantine`, `retries`, `maxParallel`, "
       "`failFast`, `schedule`, `timezone`, `notify`"},
      // Absent keys are looked for only after every present key was read.
      {object<Monitor>, R"({"test": 1})", fails, "test: invalid type: integer `1`, expected a string"},
      {object<Monitor>, R"({"zz": 1})", fails,
       "zz: unknown field `zz`, expected one of `test`, `interval`, `selector`, `timeout`, `environment`, "
       "`params`"},
      // A present optional key fails at its own path.
      {object<Suite>, R"({"setup": 5})", fails, "setup: invalid type: integer `5`, expected a string"},
      // Paths through tables, lists and maps.
      {object<spec::Test>,
       R"({"timeout": "1m", "script": "s", "browser": {"startUrl": "u", "viewport": {"width": "w"}}})", fails,
       R"(browser.viewport.width: invalid type: string "w", expected u32)"},
      {object<std::vector<TestCookie>>, R"([{"name": 5, "value": "v"}])", fails,
       "[0].name: invalid type: integer `5`, expected a string"},
      {object<std::vector<std::string>>, R"(["a", 2])", fails,
       "[1]: invalid type: integer `2`, expected a string"},
      {object<std::map<std::string, std::string>>, R"({"a": "b", "c": []})", fails,
       "c: invalid type: sequence, expected a string"},
      // A path that would print as "." is not shown.
      {object<std::map<std::string, std::string>>, R"({".": 1})", fails,
       "invalid type: integer `1`, expected a string"},
      {object<std::vector<std::string>>, R"({})", fails, "invalid type: map, expected a sequence"},
      {object<std::map<std::string, Param>>, R"([])", fails, "invalid type: sequence, expected a map"},
  };
  testing::run_object_cases(kCases);
}

TEST(ReadingObjects, ErrorCarriesPathSegments) {
  auto read = read_with_path<Suite>(
      json::parse(R"({"notify": [{"kind": "webhook", "url": "u"}, {"kind": 1}]})").value());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().path,
            json::ReadPath({json::PathSegment{std::string("notify")}, json::PathSegment{std::size_t{1}},
                            json::PathSegment{std::string("kind")}}));
  EXPECT_EQ(read.error().message, "invalid type: integer `1`, expected string or map");
}

TEST(ReadingObjects, MatchKeyGivesDeclarationPosition) {
  EXPECT_EQ(match_key<Viewport>("mobile").value(), 3u);
  EXPECT_EQ(match_key<Viewport>("width").value(), 0u);
  auto stray = match_key<Viewport>("Width");
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().text(),
            "Width: unknown field `Width`, expected one of `width`, `height`, `deviceScaleFactor`, `mobile`");
  EXPECT_EQ(match_key<Environment>("x").error().message,
            "unknown field `x`, expected `selector` or `values`");
  EXPECT_EQ(match_key<TestModule>("x").error().message, "unknown field `x`, expected `script`");
}

}  // namespace
}  // namespace tav::spec
