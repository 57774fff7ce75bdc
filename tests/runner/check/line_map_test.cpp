/*
 * These tests check how a finding's line number in the joined script is turned back into a line of
 * the script it came from. A segment gives an origin, its first joined line and its line count;
 * one without an origin is the test's own script.
 */
#include "runner/check/line_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace tav::runner::check {
namespace {

using spec::js_module::BundleSegment;
using spec::js_module::ScriptOrigin;

// A module "auth" on joined lines 4 to 6, the test's own script on lines 10 to 11.
const std::vector<BundleSegment> kSegments = {
    {ScriptOrigin{"auth", "test-modules/auth.toml"}, 4, 3},
    {std::nullopt, 10, 2},
};

TEST(MapFindingLine, NamesTheSourceScriptAndLine) {
  const struct {
    const char* message;
    const char* mapped;
  } cases[] = {
      {"line 4: fetch is not available in test scripts",
       "test-modules/auth.toml line 1: fetch is not available in test scripts"},
      {"line 6: x", "test-modules/auth.toml line 3: x"},
      {"line 10: x: y", "line 1: x: y"},
      {"line +11: x", "line 2: x"},
      // Unchanged: lines the bundler wrote, and texts that do not start with a line number.
      {"line 7: x", "line 7: x"},
      {"line 12: x", "line 12: x"},
      {"line 3: x", "line 3: x"},
      {"syntax error: x", "syntax error: x"},
      {"line", "line"},
      {"line 5", "line 5"},
      {"line : x", "line : x"},
      {"line +: x", "line +: x"},
      {"line -5: x", "line -5: x"},
      {"line 5 : x", "line 5 : x"},
      {"line 4294967296: x", "line 4294967296: x"},
      {"Line 5: x", "Line 5: x"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    EXPECT_EQ(map_finding_line(test_case.message, kSegments), test_case.mapped);
  }
}

TEST(MapFindingLine, SegmentAtTheEndOfTheLineNumbersDoesNotWrap) {
  const std::vector<BundleSegment> segments = {{std::nullopt, 4294967295u, 2}};
  EXPECT_EQ(map_finding_line("line 4294967295: x", segments), "line 1: x");
  EXPECT_EQ(map_finding_line("line 0: x", segments), "line 0: x");
}

TEST(MapFindingLine, ModuleWithoutPathIsNamedByItsName) {
  const std::vector<BundleSegment> segments = {{ScriptOrigin{"util", ""}, 1, 1}};
  EXPECT_EQ(map_finding_line("line 1: x", segments), R"("util" line 1: x)");
}

}  // namespace
}  // namespace tav::runner::check
