/*
 * Pins the exact text fmt_module_error gives for a table of ModuleError values, and then shows
 * that an origin takes part in comparing two errors but not in their text. The "line N: " prefix
 * appears where a line is set and is left out when it is nullopt, as in the first MissingModule
 * case.
 */
#include "spec/js_module/module_error.h"

#include <gtest/gtest.h>

#include <string>

namespace tav::spec::js_module {
namespace {

const ScriptOrigin kLib{"lib", "test-modules/lib.toml"};

TEST(ModuleError, PrintsEachVariantAsItsOneLine) {
  // The escaped BadSpecifier case holds a raw quote, backslash, tab and newline. The expected text
  // spells them \", \\, \t and \n, so a specifier with a line break still prints as one line.
  const struct {
    ModuleError error;
    std::string text;
  } cases[] = {
      {ModuleError::Syntax{"unterminated string", std::nullopt, 4}, "line 4: unterminated string"},
      {ModuleError::BadSpecifier{"./lib.js", std::nullopt, 3},
       R"(line 3: module specifier "./lib.js" must be a TestModule name (not a path or URL))"},
      {ModuleError::BadSpecifier{"a\"b\\c\td\n", std::nullopt, 1},
       R"(line 1: module specifier "a\"b\\c\td\n" must be a TestModule name (not a path or URL))"},
      {ModuleError::MissingModule{"util", std::nullopt, std::nullopt},
       R"(test module "util" does not exist)"},
      {ModuleError::MissingModule{"util", kLib, 7}, R"(line 7: test module "util" does not exist)"},
      {ModuleError::ImportCycle{{"a", "b", "a"}}, "circular test module import: a -> b -> a"},
      {ModuleError::ExportOutsideModule{2},
       "line 2: export statements are only allowed in TestModule scripts"},
      {ModuleError::DuplicateExport{"x", kLib, 9}, R"(line 9: duplicate export "x")"},
      {ModuleError::DuplicateExport{"", kLib, 1}, R"(line 1: duplicate export "")"},
      {ModuleError::MissingExport{"x", "default", std::nullopt, 2},
       R"(line 2: test module "x" does not export "default")"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    EXPECT_EQ(fmt_module_error(test_case.error), test_case.text);
  }
}

TEST(ModuleError, OriginIsNeverPrinted) {
  const ModuleError from_test = ModuleError::Syntax{"unsupported export syntax", std::nullopt, 3};
  const ModuleError from_module = ModuleError::Syntax{"unsupported export syntax", kLib, 3};
  EXPECT_EQ(fmt_module_error(from_test), fmt_module_error(from_module));
  // Comparing texts alone can't detect a wrong origin; compare the errors themselves for that.
  EXPECT_NE(from_test, from_module);
}

}  // namespace
}  // namespace tav::spec::js_module
