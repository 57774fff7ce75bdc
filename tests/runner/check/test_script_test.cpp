// The check of a test's script joined with its TestModules, findings pointed back at their source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../spec/js_module/module_documents.h"
#include "runner/check/checker.h"

namespace tav::runner::check {
namespace {

using spec::js_module::ModuleDocuments;
using spec::js_module::test_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CheckTestScript, FindingsNameTheModuleOrTheTestsOwnLine) {
  ModuleDocuments documents;
  documents.add_module(
      "auth", "test-modules/auth.toml",
      "export function login() {\n  app.fill({ css: '#user' }, params.user);\n  fetch('/x');\n}\n");
  spec::Test test = test_of("import { login } from 'auth';\nlogin();\nparams.pass;\n");
  // Declares params.user, which the module reads, so that params.pass is left as the one unknown
  // parameter.
  test.params.emplace("user", spec::Param{});
  // Makes this a desktop test; without it the css selector would be no finding.
  test.desktop = spec::TestDesktop{};

  EXPECT_THAT(check_test_script(documents.find(), test),
              ElementsAre("test-modules/auth.toml line 2: selector field css is for browser tests",
                          "test-modules/auth.toml line 3: fetch is not available in test scripts",
                          "line 3: params.pass is not a parameter of this test"));
}

// The text after the prefix is the script engine's own wording, so the test pins just the path,
// the line and the kind of error. The size is asserted first because found[0] needs an element.
TEST(CheckTestScript, SyntaxErrorInAModulePointsIntoIt) {
  ModuleDocuments documents;
  documents.add_module("util", "test-modules/util.toml", "export const a = 1;\nexport const b = ;\n");
  const auto found = check_test_script(documents.find(), test_of("import { a } from 'util';\na;\n"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0], ::testing::StartsWith("test-modules/util.toml line 2: syntax error: SyntaxError: "));
}

TEST(CheckTestScript, ModuleErrorsAreTheFindings) {
  ModuleDocuments documents;
  EXPECT_THAT(check_test_script(documents.find(), test_of("\nimport { a } from 'nope';\n")),
              ElementsAre(R"(line 2: test module "nope" does not exist)"));
}

// The same script is checked twice. Adding b.txt to the test's files is the one change, and it
// clears the finding.
TEST(CheckTestScript, TestWithoutModulesIsCheckedWithItsFacts) {
  ModuleDocuments documents;
  spec::Test test = test_of("app.upload('#f', 'a.txt');\napp.upload('#f', 'b.txt');");
  test.files.emplace("a.txt", spec::FileContent{});
  EXPECT_THAT(check_test_script(documents.find(), test),
              ElementsAre(R"(line 2: "b.txt" is not one of the test's files)"));
  test.files.emplace("b.txt", spec::FileContent{});
  EXPECT_THAT(check_test_script(documents.find(), test), IsEmpty());
}

}  // namespace
}  // namespace tav::runner::check
