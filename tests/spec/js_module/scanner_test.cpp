/*
 * Checks scan_module on short scripts: the import and export statements it finds, their byte spans
 * and keyword lines, the names they bind, and the errors for text it can't read. Scans meant to
 * succeed go through scan_test, scan_lib and only_export, which record a failure and still return
 * a result, so the calling test goes on. Scans meant to fail call scan_module directly and compare
 * its error list. The choice of helper matters: scan_test treats a top-level export as an error,
 * while scan_lib accepts it and passes an origin.
 */
#include "spec/js_module/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_test_support.h"

namespace tav::spec::js_module {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The origin given to scan_lib's scans and to the table of unreadable statements, which checks
// that it comes back inside each Syntax error.
const ScriptOrigin kScannerLib{"lib", "test-modules/lib.toml"};

using Default = ImportBinding::Default;
using Namespace = ImportBinding::Namespace;
using Named = ImportBinding::Named;

// The scan of a test's own script, or of a TestModule script, expected to succeed.
ModuleScan scan_test(std::string_view text) {
  auto scan = scan_module(text, std::nullopt, /*exports_allowed=*/false);
  EXPECT_TRUE(scan) << ::testing::PrintToString(error_texts(scan.error()));
  // EXPECT_TRUE doesn't leave the function, and ASSERT_TRUE can't be used in one that returns a
  // value. The empty scan keeps value() from being called on a failed result.
  return scan ? scan.value() : ModuleScan{};
}
ModuleScan scan_lib(std::string_view text) {
  auto scan = scan_module(text, kScannerLib, /*exports_allowed=*/true);
  EXPECT_TRUE(scan) << ::testing::PrintToString(error_texts(scan.error()));
  return scan ? scan.value() : ModuleScan{};
}

// The single export of a TestModule script.
ExportStatement only_export(std::string_view text) {
  const ModuleScan scan = scan_lib(text);
  EXPECT_EQ(scan.exports.size(), 1u);
  // front() on an empty vector is undefined, so a placeholder is returned when nothing was found.
  // With two or more exports the size check fails and the first one is returned.
  return scan.exports.empty() ? ExportStatement{ExportKind::DefaultExpression{}} : scan.exports.front();
}

TEST(ModuleScanner, EmptyOrCommentOnlyScriptHasNoStatements) {
  // Comparing with a default ModuleScan checks imports, exports and modules at once.
  EXPECT_EQ(scan_test(""), ModuleScan{});
  EXPECT_EQ(scan_lib("// import x from 'm'\n/* export { a } */\n"), ModuleScan{});
}

TEST(ModuleScanner, DefaultImportSpansToItsSemicolon) {
  const std::string text = "import x from 'm';\nx();";
  const ModuleScan scan = scan_test(text);
  ASSERT_EQ(scan.imports.size(), 1u);
  // Spans are half-open byte ranges. The semicolon is at offset 17, so the statement is [0, 18)
  // and the line break after it stays outside.
  EXPECT_EQ(scan.imports[0], (ImportStatement{"m", {Default{"x"}}, 0, text.find(';') + 1, 1}));
  EXPECT_THAT(scan.modules, ElementsAre("m"));
}

TEST(ModuleScanner, ImportBindingForms) {
  // Named holds the module's name first and the local name second, so "b as c" gives {"b", "c"}
  // and a plain a gives {"a", "a"}. The word as is an ordinary name when it stands alone in the
  // braces. An empty list and a bare import both give no bindings.
  const struct {
    const char* text;
    std::vector<ImportBinding> bindings;
  } cases[] = {
      {"import x, * as ns from 'm'", {Default{"x"}, Namespace{"ns"}}},
      {"import x, { a, b as c, } from 'm'", {Default{"x"}, Named{"a", "a"}, Named{"b", "c"}}},
      {"import * as ns from 'm'", {Namespace{"ns"}}},
      {"import { default as d, as } from 'm'", {Named{"default", "d"}, Named{"as", "as"}}},
      {"import { } from 'm'", {}},
      {"import 'm'", {}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    const ModuleScan scan = scan_test(test_case.text);
    ASSERT_EQ(scan.imports.size(), 1u);
    EXPECT_EQ(scan.imports[0].bindings, test_case.bindings);
    EXPECT_EQ(scan.imports[0].specifier, "m");
  }
}

TEST(ModuleScanner, SideEffectImportEndsAtItsStringWithoutSemicolon) {
  const std::string text = "import \"m\"\nfoo();";
  const ModuleScan scan = scan_test(text);
  ASSERT_EQ(scan.imports.size(), 1u);
  // The end is offset 10, right after the closing quote. The semicolon after foo() belongs to the
  // next statement and must not be taken.
  EXPECT_EQ(scan.imports[0].end, text.find('\n'));
  EXPECT_THAT(scan.imports[0].bindings, IsEmpty());
}

TEST(ModuleScanner, StatementsSpanLinesAndKeepTheKeywordLine) {
  const std::string text = "let a = 1;\nimport {\n  x,\n  y\n} from 'm'\n;";
  const ModuleScan scan = scan_test(text);
  ASSERT_EQ(scan.imports.size(), 1u);
  EXPECT_EQ(scan.imports[0].line, 2u);
  EXPECT_EQ(scan.imports[0].start, text.find("import"));
  EXPECT_EQ(scan.imports[0].end, text.size());
}

TEST(ModuleScanner, ImportAndExportOutsideStatementPositionAreIgnored) {
  // None of these is a statement, so the test script (where exports are errors) scans clean.
  const char* texts[] = {
      "import('m').then(f)",          "const u = import.meta.url",
      "obj.import; obj.export",       "a?.import; a?.export",
      "x = { import: 1, export: 2 }", "a, export: 2",
      "if (c) { import x from 'm' }", "function f() { export const a = 1 }",
      "f(import x from 'm')",         "[export, import]",
  };
  // 'm' is a valid module name, so an import wrongly taken from inside brackets would show up in
  // the imports and modules lists, not as an error.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scan_test(text), ModuleScan{});
  }
}

TEST(ModuleScanner, BadSpecifierFailsTheScanWithItsLine) {
  auto scan = scan_module("\nimport x from './lib.js'", std::nullopt, false);
  ASSERT_FALSE(scan);
  EXPECT_THAT(scan.error(), ElementsAre(ModuleError(ModuleError::BadSpecifier{"./lib.js", std::nullopt, 2})));
}

TEST(ModuleScanner, ModulesListEachNameOnceInOrderOfFirstMention) {
  const ModuleScan scan = scan_lib(
      "import a from 'm'\nimport b from 'n'\nimport c from 'm'\nexport * from 'm'\nexport { d } from 'o'");
  // 'm' is mentioned by two imports and one re-export but listed once. Re-exports count as
  // mentions too, which is how 'o' gets in.
  EXPECT_THAT(scan.modules, ElementsAre("m", "n", "o"));
  EXPECT_EQ(scan.imports.size(), 3u);
  EXPECT_EQ(scan.exports.size(), 2u);
}

TEST(ModuleScanner, ExportDeclarationsBindTheirNames) {
  // Only bound names are listed: in "b: [c, , d = 1]" the key b, the hole and the default value
  // are skipped. Commas inside brackets don't separate declarators, so f(1, 2) doesn't hide y. A
  // line break ends the initializer only where the expression can't go on: "1" then "let" stops,
  // but "a" then "(b)" is a call, so w is still exported. An operator such as typeof needs its
  // operand from the next line.
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"export const { a, b: [c, , d = 1], ...e } = obj", {"a", "c", "d", "e"}},
      {"export let a = 1\nlet b = 2, c = 3", {"a"}},
      {"export const x = f(1, 2), y = [3, 4]", {"x", "y"}},
      {"export const z = a\n(b), w = 1", {"z", "w"}},
      {"export const { ['k']: a } = obj", {"a"}},
      {"export const { 'k': a } = obj", {"a"}},
      {"export var [a, [b, ...c], { d: { e } }] = v", {"a", "b", "c", "e"}},
      {"export let a = { b: 1, c }, d", {"a", "d"}},
      {"export let a = b\n? c : d, e", {"a", "e"}},
      {"export let a = b\n.c, d", {"a", "d"}},
      {"export let a = typeof\nb, c", {"a", "c"}},
      {"export function f() {}", {"f"}},
      {"export class C {}", {"C"}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    const ExportStatement statement = only_export(test_case.text);
    EXPECT_EQ(statement.kind, ExportKind(ExportKind::Declaration{test_case.names}));
    EXPECT_EQ(statement.start, 0u);
    // The declaration stays outside the span, unlike export lists and re-exports, whose spans
    // cover the whole statement.
    EXPECT_EQ(statement.end, 6u);  // just the "export" keyword
  }
}

TEST(ModuleScanner, InitializerEndsAtALineBreakAfterACompleteExpression) {
  // `let b` on the next line is its own statement, so only `a` is exported, and a later export
  // statement is still found.
  const ModuleScan scan = scan_lib("export let a = 1\nlet b = 2\nexport const c = 3");
  ASSERT_EQ(scan.exports.size(), 2u);
  EXPECT_EQ(scan.exports[1].kind, ExportKind(ExportKind::Declaration{{"c"}}));
  EXPECT_EQ(scan.exports[1].line, 3u);
}

TEST(ModuleScanner, DefaultExports) {
  const std::string declaration = "export default function f() {}";
  // The span is [0, 14), which is "export default" without the space after it. The function's name
  // is kept because the declaration binds f.
  EXPECT_EQ(only_export(declaration),
            (ExportStatement{ExportKind::DefaultDeclaration{"f"}, 0, declaration.find(" function"), 1}));
  // The async function f and the generator g have names but are still classed as
  // DefaultExpression, with no name recorded. The span is the same 14 bytes for all of these,
  // whatever follows the keywords.
  for (const char* text :
       {"export default async function f() {}", "export default function () {}", "export default 42",
        "export default class {}", "export default function* g() {}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(only_export(text), (ExportStatement{ExportKind::DefaultExpression{}, 0, 14, 1}));
  }
}

TEST(ModuleScanner, ExportListsAndReExports) {
  const std::string list = "export { a as default, b };\nx";
  // In each pair the local name comes first and the exported name second, so "a as default" gives
  // {"a", "default"}. The span takes in the semicolon and ends at 27.
  EXPECT_EQ(only_export(list),
            (ExportStatement{ExportKind::List{{{"a", "default"}, {"b", "b"}}}, 0, list.find(';') + 1, 1}));
  // An empty list is a valid statement with no entries, not an error.
  EXPECT_EQ(only_export("export { }").kind, ExportKind(ExportKind::List{}));
  const std::string list_from = "export { a } from 'm'";
  // With a from clause the kind changes to ListFrom and carries the module name. No semicolon
  // follows, so the span ends at the closing quote.
  EXPECT_EQ(only_export(list_from),
            (ExportStatement{ExportKind::ListFrom{{{"a", "a"}}, "m"}, 0, list_from.size(), 1}));
  EXPECT_EQ(only_export("export * as ns from 'm'").kind, ExportKind(ExportKind::NamespaceFrom{"ns", "m"}));
  const std::string star = "export * from 'm';\n";
  EXPECT_EQ(only_export(star), (ExportStatement{ExportKind::StarFrom{"m"}, 0, star.find(';') + 1, 1}));
}

TEST(ModuleScanner, ExportInTestScriptIsReportedAndTheWalkGoesOn) {
  auto scan = scan_module("export const a = 1\nimport x from './x'\nexport default a", std::nullopt, false);
  ASSERT_FALSE(scan);
  // The two exports and the bad specifier between them come back in one list in text order, so an
  // export that isn't allowed doesn't stop later statements from being checked.
  EXPECT_THAT(error_texts(scan.error()),
              ElementsAre("line 1: export statements are only allowed in TestModule scripts",
                          R"(line 2: module specifier "./x" must be a TestModule name (not a path or URL))",
                          "line 3: export statements are only allowed in TestModule scripts"));
}

TEST(ModuleScanner, UnreadableStatementsGiveTheirMessageAndKeywordLine) {
  const struct {
    const char* text;
    bool exports_allowed;
    const char* error;
  } cases[] = {
      {"x;\nimport", false, "line 2: expected import bindings ({ ... }, * as ns, or default identifier)"},
      {"import x, 'm'", false, "line 1: expected import bindings ({ ... }, * as ns, or default identifier)"},
      {"import x 'm'", false, "line 1: expected 'from' in import statement"},
      {"import from 'm'", false, "line 1: expected 'from' in import statement"},
      {"import x from m", false, "line 1: expected module name string after 'from'"},
      {"import { 'a' as b } from 'm'", false, "line 1: expected exported name in import { ... }"},
      {"import {", false, "line 1: expected exported name in import { ... }"},
      {"import { a as } from 'm'", false, "line 1: expected local identifier after 'as'"},
      {"\n\nimport {\n a\n b } from 'm'", false, "line 3: expected ',' or '}' in import { ... }"},
      {"import * from 'm'", false, "line 1: expected 'as' after '*' in import statement"},
      {"import * as {} from 'm'", false, "line 1: expected identifier after '* as'"},
      {"x;\nexport", true, "line 2: unsupported export syntax"},
      {"export async function f() {}", true, "line 1: unsupported export syntax"},
      {"export 42", true, "line 1: unsupported export syntax"},
      {"export 'a'", true, "line 1: unsupported export syntax"},
      {"export * as 'x' from 'm'", true, "line 1: expected identifier after 'export * as'"},
      {"export * as from 'm'", true, "line 1: expected 'from' in export * statement"},
      {"export * m", true, "line 1: expected 'from' in export * statement"},
      {"export * from m", true, "line 1: expected module name string after 'from'"},
      {"export { 'a' }", true, "line 1: expected identifier in export { ... }"},
      {"export {", true, "line 1: expected identifier in export { ... }"},
      {"export { a as 'b' }", true, "line 1: expected identifier after 'as' in export { ... }"},
      {"export { a b }", true, "line 1: expected ',' or '}' in export { ... }"},
      {"export { a } from m", true, "line 1: expected module name string after 'from'"},
      {"export const {} = obj", true, "line 1: expected binding name in export declaration"},
      {"export let [,] = obj", true, "line 1: expected binding name in export declaration"},
      {"export function* g() {}", true, "line 1: expected identifier in exported declaration"},
      {"export class {}", true, "line 1: expected identifier in exported declaration"},
      {"export const 1 = 2", true, "line 1: expected identifier or destructuring pattern"},
      {"export const", true, "line 1: expected identifier or destructuring pattern"},
      {"export const [a b] = c", true, "line 1: expected ',' or ']' in destructuring pattern"},
      {"export const [a,", true, "line 1: unterminated destructuring array pattern"},
      {"export const [", true, "line 1: unterminated destructuring array pattern"},
      {"export const { 'k' a } = o", true, "line 1: expected ':' after string property in destructuring"},
      {"export const { 0: a } = obj", true, "line 1: expected property name in destructuring pattern"},
      {"export const { [k] a } = o", true, "line 1: expected ':' after computed property in destructuring"},
      {"export const { [k }", true, "line 1: expected ':' after computed property in destructuring"},
      {"export const { a b } = o", true, "line 1: expected ',' or '}' in destructuring pattern"},
      {"export const {", true, "line 1: unterminated destructuring object pattern"},
      {"export const { a,", true, "line 1: unterminated destructuring object pattern"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    // The origin is passed even where exports aren't allowed: the two arguments are independent,
    // and the origin doesn't make the text a module script.
    auto scan = scan_module(test_case.text, kScannerLib, test_case.exports_allowed);
    ASSERT_FALSE(scan);
    // ElementsAre with one entry also demands that there is exactly one error, so the text after
    // the bad spot must not add more.
    EXPECT_THAT(error_texts(scan.error()), ElementsAre(test_case.error));
    // The text shows neither the variant nor the origin, so both are checked on the error itself.
    // get_if gives null for another variant, and the ASSERT stops before it is dereferenced.
    const auto* syntax = std::get_if<ModuleError::Syntax>(&scan.error().front().value);
    ASSERT_NE(syntax, nullptr);
    EXPECT_EQ(syntax->origin, kScannerLib);
  }
}

TEST(ModuleScanner, EveryBadStatementIsReportedInOrder) {
  // Four statements give three errors: the import from 'b' is good and adds none. Reading has to
  // pick up again after each bad statement without reporting it twice. The capital C alone makes
  // the last specifier invalid.
  auto scan = scan_module("import * from 'a'\nimport ok from 'b'\nexport { x y }\nimport z from 'C'",
                          kScannerLib, true);
  ASSERT_FALSE(scan);
  EXPECT_THAT(error_texts(scan.error()),
              ElementsAre("line 1: expected 'as' after '*' in import statement",
                          "line 3: expected ',' or '}' in export { ... }",
                          R"(line 4: module specifier "C" must be a TestModule name (not a path or URL))"));
}

TEST(ModuleScanner, TokenizerErrorIsTheOnlyError) {
  auto scan = scan_module("import x from './a'\n'open", std::nullopt, false);
  ASSERT_FALSE(scan);
  EXPECT_THAT(error_texts(scan.error()), ElementsAre("line 2: unterminated string"));
}

}  // namespace
}  // namespace tav::spec::js_module
