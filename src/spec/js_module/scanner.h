// Finds the import and export statements at the top level of one script.
//
// The bundler reads scripts only through this scanner. It is not a JavaScript parser: it works on
// the token list of the tokenizer, takes "import" and "export" for statement keywords only at the
// top level (outside braces, parentheses and brackets, not after "." or "?.", not as a key of an
// object literal), reads the statement after them with a small fixed grammar, and walks over every
// other token counting brackets. For each statement it returns the exact span the bundler replaces,
// the module it names and the names it binds or exports.
//
// A statement it cannot read records one error and the walk goes on after its keyword, so one scan
// reports every bad statement. Any text is accepted as input; work is linear in the number of tokens
// and uses no recursion, so deeply nested destructuring patterns cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "spec/js_module/module_error.h"

namespace tav::spec::js_module {

// One name that an import statement binds.
struct ImportBinding {
  // `import local from 'm'`: the module's default export.
  struct Default {
    std::string local;
    friend bool operator==(const Default&, const Default&) = default;
  };
  // `import * as local from 'm'`: the module's namespace object.
  struct Namespace {
    std::string local;
    friend bool operator==(const Namespace&, const Namespace&) = default;
  };
  // `import { imported as local } from 'm'`; `local` equals `imported` when no "as" is written.
  struct Named {
    std::string imported;
    std::string local;
    friend bool operator==(const Named&, const Named&) = default;
  };

  using Variant = std::variant<Default, Namespace, Named>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ImportBinding>)
  ImportBinding(T&& binding) : value(std::forward<T>(binding)) {}

  Variant value;

  friend bool operator==(const ImportBinding&, const ImportBinding&) = default;
};

struct ImportStatement {
  // The module name: the string after "from", or after "import" in a side-effect import.
  std::string specifier;
  // In source order, a default binding first; empty for `import 'm'` and `import {} from 'm'`.
  std::vector<ImportBinding> bindings;
  // From the "import" keyword to the ";" directly after the specifier, else to the specifier.
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t line = 0;  // of the "import" keyword

  friend bool operator==(const ImportStatement&, const ImportStatement&) = default;
};

// One entry of `export { local as exported }`; `exported` equals `local` when no "as" is written.
// In a re-export, `local` is the name in the named module.
struct ExportName {
  std::string local;
  std::string exported;

  friend bool operator==(const ExportName&, const ExportName&) = default;
};

// What an export statement exports. The spans of the first three cover only the keywords: the
// declaration or expression after them stays in the script. The last three are re-exports.
struct ExportKind {
  // `export var|let|const ...`, `export function NAME`, `export class NAME`: the bound names.
  struct Declaration {
    std::vector<std::string> names;
    friend bool operator==(const Declaration&, const Declaration&) = default;
  };
  // `export default function NAME`, `export default class NAME`.
  struct DefaultDeclaration {
    std::string name;
    friend bool operator==(const DefaultDeclaration&, const DefaultDeclaration&) = default;
  };
  // Any other `export default`.
  struct DefaultExpression {
    friend bool operator==(const DefaultExpression&, const DefaultExpression&) = default;
  };
  // `export { entries }`.
  struct List {
    std::vector<ExportName> names;
    friend bool operator==(const List&, const List&) = default;
  };
  // `export { entries } from 'm'`.
  struct ListFrom {
    std::vector<ExportName> names;
    std::string specifier;
    friend bool operator==(const ListFrom&, const ListFrom&) = default;
  };
  // `export * as name from 'm'`.
  struct NamespaceFrom {
    std::string name;
    std::string specifier;
    friend bool operator==(const NamespaceFrom&, const NamespaceFrom&) = default;
  };
  // `export * from 'm'`.
  struct StarFrom {
    std::string specifier;
    friend bool operator==(const StarFrom&, const StarFrom&) = default;
  };

  using Variant = std::variant<Declaration, DefaultDeclaration, DefaultExpression, List, ListFrom,
                               NamespaceFrom, StarFrom>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ExportKind>)
  ExportKind(T&& kind) : value(std::forward<T>(kind)) {}

  Variant value;

  friend bool operator==(const ExportKind&, const ExportKind&) = default;
};

struct ExportStatement {
  ExportKind kind;
  // From the "export" keyword to: the keyword itself (declarations), the "default" keyword (default
  // exports), or the ";" directly after the list or specifier, else the list's "}" or the specifier.
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t line = 0;  // of the "export" keyword

  friend bool operator==(const ExportStatement&, const ExportStatement&) = default;
};

struct ModuleScan {
  std::vector<ImportStatement> imports;  // source order
  std::vector<ExportStatement> exports;  // source order
  // The module names of imports and re-exports that are TestModule names, each once, in order of
  // first mention.
  std::vector<std::string> modules;

  friend bool operator==(const ModuleScan&, const ModuleScan&) = default;
};

// Scans `text`. `origin` (absent for a test's own script) is copied into the errors that name a
// script; `exports_allowed` is true for TestModule scripts, and in other scripts every export
// statement is an `ExportOutsideModule` error. On failure: a tokenizer error alone, or every
// `Syntax`, `BadSpecifier` and `ExportOutsideModule` error of the walk in the order found; no
// partial scan.
Result<ModuleScan, ModuleErrors> scan_module(std::string_view text, const std::optional<ScriptOrigin>& origin,
                                             bool exports_allowed);

}  // namespace tav::spec::js_module
