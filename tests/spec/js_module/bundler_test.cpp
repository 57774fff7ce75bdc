/*
 * Bundles a Test script with the TestModule scripts it needs and compares the text, the segments
 * and the module order. ModuleDocuments holds the modules and supplies the lookup for
 * bundle_test_script; bundle joins the two, and bundled and bundle_errors add the expected
 * outcome. In the output, modules precede the script as functions called at once, whose frozen
 * return object carries the exports, and imports become reads of the resulting constants.
 * Replacements keep the line count, so segments can map bundle lines back to script lines.
 */
#include "spec/js_module/bundler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "module_documents.h"
#include "module_test_support.h"

namespace tav::spec::js_module {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Modules = std::vector<std::pair<std::string, std::string>>;  // name, script

// Builds the path that bundle registers a module under, so origins in segments and errors can be
// compared whole.
ScriptOrigin origin_of(const std::string& name) { return {name, "test-modules/" + name + ".toml"}; }

Result<ScriptBundle, ModuleErrors> bundle(std::string script, const Modules& modules,
                                          std::vector<std::string> imports = {}) {
  ModuleDocuments documents;
  for (const auto& [name, module_script] : modules)
    documents.add_module(name, origin_of(name).path, module_script);
  return bundle_test_script(documents.find(), test_of(std::move(script), std::move(imports)));
}

// On an error the check fails and an empty bundle comes back, so the caller's further checks run
// without reading value() of a failed result.
ScriptBundle bundled(std::string script, const Modules& modules, std::vector<std::string> imports = {}) {
  auto result = bundle(std::move(script), modules, std::move(imports));
  // GoogleTest evaluates the streamed text only when the check fails, so error() is not read on a
  // success.
  EXPECT_TRUE(result) << ::testing::PrintToString(error_texts(result.error()));
  return result ? result.value() : ScriptBundle{};
}

// An unexpected success fails the check, prints the bundled script and gives an empty list, which
// then differs from the expected errors as well.
std::vector<std::string> bundle_errors(std::string script, const Modules& modules,
                                       std::vector<std::string> imports = {}) {
  auto result = bundle(std::move(script), modules, std::move(imports));
  EXPECT_FALSE(result) << result.value().script;
  return result ? std::vector<std::string>{} : error_texts(result.error());
}

TEST(BundleTestScript, JoinsAModuleAndMapsItsLines) {
  const ScriptBundle result = bundled("import d from 'm';\nd();", {{"m", "export default function d() {}"}});
  // Three lines stand before a module's body: the marker, the opening of the function and "use
  // strict". Removing export default leaves the space that stood before function.
  EXPECT_EQ(result.script,
            "// -- test-module: m --\n"
            "const __tav_mod_0 = (() => {\n"
            "\"use strict\";\n"
            " function d() {}\n"
            "return Object.freeze({ \"default\": d });\n"
            "})();\n"
            "// -- test --\n"
            "const d = __tav_mod_0.default;\n"
            "d();");
  EXPECT_THAT(result.segments,
              ElementsAre(BundleSegment{origin_of("m"), 4, 1}, BundleSegment{std::nullopt, 8, 2}));
  EXPECT_THAT(result.modules, ElementsAre("m"));
}

TEST(BundleTestScript, RewritesReExportsAndImportsBetweenModules) {
  const ScriptBundle result =
      bundled("import { b, ns } from 'y';\nb();",
              {{"x", "export const a = 1;\nexport default 2;\n"},
               {"y", "import { a } from 'x';\nexport { a as b } from 'x';\nexport * as ns from 'x';\n"}});
  // Constants are numbered in the order of output, so x is 0 and y is 1. The two re-exports bind
  // no local name: they leave blank lines, and the return object of y reads from __tav_mod_0
  // directly, with ns being that object itself.
  EXPECT_EQ(result.script,
            "// -- test-module: x --\n"
            "const __tav_mod_0 = (() => {\n"
            "\"use strict\";\n"
            " const a = 1;\n"
            "const __tav_default = 2;\n"
            "return Object.freeze({ \"a\": a, \"default\": __tav_default });\n"
            "})();\n"
            "// -- test-module: y --\n"
            "const __tav_mod_1 = (() => {\n"
            "\"use strict\";\n"
            "const { a } = __tav_mod_0;\n"
            "\n"
            "\n"
            "return Object.freeze({ \"b\": __tav_mod_0[\"a\"], \"ns\": __tav_mod_0 });\n"
            "})();\n"
            "// -- test --\n"
            "const { b, ns } = __tav_mod_1;\n"
            "b();");
  EXPECT_THAT(result.segments,
              ElementsAre(BundleSegment{origin_of("x"), 4, 2}, BundleSegment{origin_of("y"), 11, 3},
                          BundleSegment{std::nullopt, 17, 2}));
  EXPECT_THAT(result.modules, ElementsAre("x", "y"));
}

TEST(BundleTestScript, ScriptWithoutModulesIsReturnedUnchanged) {
  // The word export inside a comment must not be taken for a statement.
  const std::string script = "// export? no\nconst x = 1;\n";
  const ScriptBundle result = bundled(script, {{"m", "export const a = 1"}});
  EXPECT_EQ(result, (ScriptBundle{script, {BundleSegment{std::nullopt, 1, 2}}, {}}));
  // An empty script still gets its segment, with a line count of 0.
  EXPECT_EQ(bundled("", {}), (ScriptBundle{"", {BundleSegment{std::nullopt, 1, 0}}, {}}));
}

TEST(BundleTestScript, ImportsListAloneEmitsTheModuleBeforeTheScript) {
  // The script has no import statement and relies on what the module sets on globalThis. Nothing
  // is bound for it, and the export object is empty.
  const ScriptBundle result = bundled("run();", {{"m", "globalThis.run = () => 1;"}}, {"m"});
  EXPECT_THAT(result.script, HasSubstr("// -- test-module: m --\n"));
  EXPECT_THAT(result.script,
              ::testing::EndsWith("return Object.freeze({  });\n})();\n// -- test --\nrun();"));
  EXPECT_THAT(result.modules, ElementsAre("m"));
}

TEST(BundleTestScript, MultiLineImportKeepsEveryLaterLineNumber) {
  const ScriptBundle result =
      bundled("import {\n  a,\n  b } from 'm';\nfail();", {{"m", "export const a = 1, b = 2"}});
  // The import spans three lines and becomes one statement plus two blank lines, which keeps
  // fail() on the fourth line of the test.
  EXPECT_THAT(result.script,
              ::testing::EndsWith("// -- test --\nconst { a, b } = __tav_mod_0;\n\n\nfail();"));
  EXPECT_EQ(result.segments.back().line_count, 4u);
}

TEST(BundleTestScript, ImportReplacementForms) {
  const Modules modules = {{"m", "export default 1; export const a = 1, b = 2;"}};
  // A missing semicolon is supplied in the replacement. A default part shares one const with the
  // named or namespace part beside it, and an import that binds nothing leaves a block comment in
  // its place.
  const struct {
    const char* import;
    const char* replacement;
  } cases[] = {
      {"import d, { a, b as c } from 'm';", "const d = __tav_mod_0.default, { a, b: c } = __tav_mod_0;"},
      {"import * as ns from 'm'", "const ns = __tav_mod_0;"},
      {"import d, * as ns from 'm'", "const d = __tav_mod_0.default, ns = __tav_mod_0;"},
      {"import 'm';", "/* import \"m\" */"},
      {"import {} from 'm'", "/* import \"m\" */"},
      {"import { default as e } from 'm'", "const { default: e } = __tav_mod_0;"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.import);
    const ScriptBundle result = bundled(std::string(test_case.import) + "\nx();", modules);
    EXPECT_THAT(result.script,
                ::testing::EndsWith(std::string("// -- test --\n") + test_case.replacement + "\nx();"));
  }
}

TEST(BundleTestScript, DefaultExpressionIsBoundToAConstant) {
  const ScriptBundle result = bundled("import v from 'm';", {{"m", "export default 1 + 2"}});
  // The expression has no name of its own that the export object could refer to, hence the
  // constant. The source ends without a semicolon, so the line break before return is what ends
  // the statement.
  EXPECT_THAT(
      result.script,
      HasSubstr("\nconst __tav_default = 1 + 2\nreturn Object.freeze({ \"default\": __tav_default });\n"));
}

TEST(BundleTestScript, StarReExportBringsEveryNameButDefault) {
  const ScriptBundle result =
      bundled("import { b } from 'y';",
              {{"x", "export default 0; export const a = 1, b = 2;"}, {"y", "export * from 'x';"}});
  // x exports default as well, but export * passes over it, as JavaScript modules do. The names
  // are written out one by one, so the bundler has to know the exports of x by then.
  EXPECT_THAT(result.script,
              HasSubstr("return Object.freeze({ \"a\": __tav_mod_0[\"a\"], \"b\": __tav_mod_0[\"b\"] });"));
}

TEST(BundleTestScript, ExportObjectsListNamesInByteOrder) {
  const ScriptBundle result =
      bundled("import 'm';", {{"m", "export const zeta = 1, Alpha = 2, beta = 3, _x = 4;"}});
  // By byte value A is 0x41, _ is 0x5F, b is 0x62 and z is 0x7A, so the capital comes first and
  // the underscore before the small letters, whatever the order of declaration.
  EXPECT_THAT(result.script,
              HasSubstr("Object.freeze({ \"Alpha\": Alpha, \"_x\": _x, \"beta\": beta, \"zeta\": zeta })"));
}

TEST(BundleTestScript, ModulesAreEmittedAfterWhatTheyImportAndOnlyOnce) {
  // b is reached through the imports list and through a, and a through two statements, yet both
  // are emitted once.
  const ScriptBundle result =
      bundled("import x from 'a';\nimport y from 'a';\nx(y);",
              {{"a", "import 'b';\nexport default 1;"}, {"b", "export const q = 1;"}}, {"b"});
  EXPECT_THAT(result.modules, ElementsAre("b", "a"));
  // b came first and took number 0, so a is 1. The two imports of a keep their own names and read
  // the same constant.
  EXPECT_THAT(result.script,
              ::testing::EndsWith("const x = __tav_mod_1.default;\nconst y = __tav_mod_1.default;\nx(y);"));
  EXPECT_THAT(result.script, HasSubstr("\n/* import \"b\" */\n"));
}

TEST(BundleTestScript, DiamondDependenciesFollowDepthFirstPostOrder) {
  const ScriptBundle result = bundled("import 'top';", {{"top", "import 'left';\nimport 'right';"},
                                                        {"left", "import 'base';"},
                                                        {"right", "import 'base';"},
                                                        {"base", ""}});
  // left pulls in base before itself; right then finds base already placed and adds just itself.
  // top has to wait for both.
  EXPECT_THAT(result.modules, ElementsAre("base", "left", "right", "top"));
  // An empty module body still takes one line, and its segment counts none.
  EXPECT_EQ(result.segments[0], (BundleSegment{origin_of("base"), 4, 0}));
}

TEST(BundleTestScript, ErrorsOfEachPhase) {
  // An error of an early phase hides those of later ones. In "bad name in the imports list" the
  // refused specifier is reported, while the missing module gone is not. In "scan errors first"
  // the misplaced export hides the bad entry in the list.
  const struct {
    const char* name;
    std::string script;
    Modules modules;
    std::vector<std::string> imports;
    // Compared whole and in order, so a surplus error fails the case. A missing module is reported
    // once for each script that imports it: two modules give two errors, two statements of one
    // test give one, at the first. A duplicate export is reported at the later line, and a
    // namespace import asks for no name that could be missing.
    std::vector<std::string> errors;
  } cases[] = {
      {"cycle of two",
       "import a from 'a';",
       {{"a", "import 'b';"}, {"b", "\nimport 'a';"}},
       {},
       {"circular test module import: a -> b -> a"}},
      {"module importing itself",
       "import 'a';",
       {{"a", "export * from 'a';"}},
       {},
       {"circular test module import: a -> a"}},
      {"missing from two modules",
       "import 'a';\nimport 'b';",
       {{"a", "\nimport 'gone';"}, {"b", "\n\nimport x from 'gone';"}},
       {},
       {R"(line 2: test module "gone" does not exist)", R"(line 3: test module "gone" does not exist)"}},
      {"missing from two test statements",
       "import 'gone';\nimport 'gone';",
       {},
       {},
       {R"(line 1: test module "gone" does not exist)"}},
      {"missing from the imports list", "", {}, {"gone"}, {R"(test module "gone" does not exist)"}},
      {"bad name in the imports list",
       "import 'gone';",
       {},
       {"ok", "./lib.js", "Bad"},
       {R"(line 1: module specifier "./lib.js" must be a TestModule name (not a path or URL))"}},
      {"scan errors first",
       "import x from 'm'\nexport default x",
       {},
       {"./lib.js"},
       {"line 2: export statements are only allowed in TestModule scripts"}},
      {"module that does not scan, imported twice",
       "import 'a';\nimport 'b';",
       {{"a", "import 'broken';"}, {"b", "import 'broken';"}, {"broken", "\n'open"}},
       {},
       {"line 2: unterminated string", "line 2: unterminated string"}},
      {"bad specifier in a module",
       "import 'a';",
       {{"a", "\nexport * from '../x.js'"}},
       {},
       {R"(line 2: module specifier "../x.js" must be a TestModule name (not a path or URL))"}},
      {"duplicate through star re-exports",
       "import 'z';",
       {{"x", "export const n = 1;"},
        {"y", "export const n = 2;"},
        {"z", "export * from 'x';\n\nexport * from 'y';"}},
       {},
       {R"(line 3: duplicate export "n")"}},
      {"duplicate default",
       "import 'm';",
       {{"m", "export default 1;\nexport { a as default };"}},
       {},
       {R"(line 2: duplicate export "default")"}},
      {"missing re-exported name",
       "import 'y';",
       {{"x", "export const b = 1;"}, {"y", "\nexport { a as b } from 'x'"}},
       {},
       {R"(line 2: test module "x" does not export "a")"}},
      {"missing name imported by a module",
       "import 'y';",
       {{"x", "export const b = 1;"}, {"y", "import { a } from 'x'"}},
       {},
       {R"(line 1: test module "x" does not export "a")"}},
      {"missing names imported by the test",
       "import d, { a } from 'x';\nimport * as ns from 'x';\nimport { b as c, q } from 'x';",
       {{"x", "export const q = 1;"}},
       {},
       {R"(line 1: test module "x" does not export "default")",
        R"(line 1: test module "x" does not export "a")", R"(line 3: test module "x" does not export "b")"}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(bundle_errors(test_case.script, test_case.modules, test_case.imports), test_case.errors);
  }
}

TEST(BundleTestScript, ErrorsNameTheScriptTheyAreAbout) {
  auto result = bundle("import 'a';\nimport 'gone';", {{"a", "\nimport 'gone';"}});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ElementsAre(ModuleError(ModuleError::MissingModule{"gone", origin_of("a"), 2}),
                                          ModuleError(ModuleError::MissingModule{"gone", std::nullopt, 2})));

  auto scan_error = bundle("import 'a';", {{"a", "export {"}});
  ASSERT_FALSE(scan_error);
  // The origin is the module whose text is broken, not the test that imports it.
  EXPECT_THAT(scan_error.error(), ElementsAre(ModuleError(ModuleError::Syntax{
                                      "expected identifier in export { ... }", origin_of("a"), 1})));
}

// Only a TestModule document serves as a module: a document of another kind under the name, or one
// filed as a TestModule whose object is something else, leaves the module missing.
TEST(BundleTestScript, OnlyTestModuleDocumentsAreModules) {
  ModuleDocuments documents;
  documents.add("other", "tests/other.toml", test_of("1;"));
  // The kind says TestModule but the body is that of a Test, so a bundler that went by the kind
  // alone would read a module body that is not there.
  const LoadedSpec misfiled{.document = {.kind = SpecKind::TestModule, .metadata = {}, .body = test_of("1;")},
                            .path = "test-modules/misfiled.toml",
                            .canonical = {}};
  // Answers misfiled whatever kind is asked for; other names go to documents, where other is
  // stored as a Test. The lambda holds both objects by reference, so they must outlive the
  // bundling.
  const FindSpecDocument find = [&](SpecKind kind, std::string_view name) -> const LoadedSpec* {
    if (name == "misfiled") return &misfiled;
    return documents.find()(kind, name);
  };
  auto result = bundle_test_script(find, test_of("import 'other';\nimport 'misfiled';"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              ElementsAre(ModuleError(ModuleError::MissingModule{"other", std::nullopt, 1}),
                          ModuleError(ModuleError::MissingModule{"misfiled", std::nullopt, 2})));
}

TEST(BundleTestScript, LongImportChainsDoNotExhaustTheStack) {
  // Builds a chain from m0 to m19999, where the last script is empty. A walk that made a nested
  // call per import would go 20000 calls deep.
  constexpr int kModules = 20000;
  ModuleDocuments documents;
  for (int i = 0; i < kModules; ++i) {
    const std::string script = i + 1 < kModules ? "import 'm" + std::to_string(i + 1) + "';" : "";
    documents.add_module("m" + std::to_string(i), "p", script);
  }
  auto result = bundle_test_script(documents.find(), test_of("import 'm0';"));
  // Must end the test on failure, since value() is read from here on.
  ASSERT_TRUE(result);
  ASSERT_EQ(result.value().modules.size(), static_cast<std::size_t>(kModules));
  // The far end of the chain depends on nothing and is emitted first; m0, the one the test names,
  // comes last.
  EXPECT_EQ(result.value().modules.front(), "m" + std::to_string(kModules - 1));
  EXPECT_EQ(result.value().modules.back(), "m0");
}

TEST(TestNeedsModules, ImportsOrAScanThatFailsOrFindsAnImport) {
  // import() is an expression and not an import statement, so it does not count.
  EXPECT_FALSE(test_needs_modules(test_of("const x = import('m');")));
  EXPECT_FALSE(test_needs_modules(test_of("")));
  // A filled imports list is enough, even when the script is empty.
  EXPECT_TRUE(test_needs_modules(test_of("", {"m"})));
  EXPECT_TRUE(test_needs_modules(test_of("import x from 'm';")));
  // A Test script may not export, so its scan fails, as it does for the unclosed string below. A
  // failed scan answers true, which means that true does not prove there is an import.
  EXPECT_TRUE(test_needs_modules(test_of("export const a = 1;")));
  EXPECT_TRUE(test_needs_modules(test_of("'open")));
}

}  // namespace
}  // namespace tav::spec::js_module
