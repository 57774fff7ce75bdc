// The one error type of the script module bundler, and its one-line text.
//
// The tokenizer, the statement scanner and the bundler report every problem of a test script or of
// a TestModule script as a `ModuleError`; a failing operation returns a non-empty list of them.
// Callers show only the text of `fmt_module_error` (the local test loader after "spec.script ",
// the script check as a diagnostic), so that text is the whole user-facing contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tav::spec::js_module {

// Which script a scan or an error is about. Absent (an empty optional) for the test's own script;
// for a TestModule script, the module's name and the path of the document that holds it. Carried
// for callers (the line map, diagnostics) but never printed.
struct ScriptOrigin {
  std::string name;
  std::string path;

  friend bool operator==(const ScriptOrigin&, const ScriptOrigin&) = default;
};

// One problem of a script. Lines are 1-based lines of the script the error is about (the test's
// script, or the TestModule script named by the origin), never lines of the bundle.
struct ModuleError {
  // A token or statement that cannot be read; `message` is printed verbatim.
  struct Syntax {
    std::string message;
    std::optional<ScriptOrigin> origin;
    std::uint32_t line = 0;
    friend bool operator==(const Syntax&, const Syntax&) = default;
  };
  // A module name that is not a TestModule name (a path or a URL, say).
  struct BadSpecifier {
    std::string specifier;
    std::optional<ScriptOrigin> origin;
    std::uint32_t line = 0;
    friend bool operator==(const BadSpecifier&, const BadSpecifier&) = default;
  };
  // No TestModule document of that name; no line when the name came from the Test's imports list.
  struct MissingModule {
    std::string name;
    std::optional<ScriptOrigin> origin;
    std::optional<std::uint32_t> line;
    friend bool operator==(const MissingModule&, const MissingModule&) = default;
  };
  // Modules that import each other: the chain from the first load back to the same module.
  struct ImportCycle {
    std::vector<std::string> chain;
    friend bool operator==(const ImportCycle&, const ImportCycle&) = default;
  };
  // An export statement in the test's own script.
  struct ExportOutsideModule {
    std::uint32_t line = 0;
    friend bool operator==(const ExportOutsideModule&, const ExportOutsideModule&) = default;
  };
  // A TestModule that exports one name twice (re-exports included); the line of the second.
  struct DuplicateExport {
    std::string name;
    std::optional<ScriptOrigin> origin;
    std::uint32_t line = 0;
    friend bool operator==(const DuplicateExport&, const DuplicateExport&) = default;
  };
  // An import binding or named re-export that asks `module` for a name it does not export.
  struct MissingExport {
    std::string module;
    std::string name;
    std::optional<ScriptOrigin> origin;
    std::uint32_t line = 0;
    friend bool operator==(const MissingExport&, const MissingExport&) = default;
  };

  using Variant = std::variant<Syntax, BadSpecifier, MissingModule, ImportCycle, ExportOutsideModule,
                               DuplicateExport, MissingExport>;

  // Implicit, so that `errors.push_back(ModuleError::Syntax{...})` reads as what it is.
  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ModuleError>)
  ModuleError(T&& error) : value(std::forward<T>(error)) {}

  Variant value;

  friend bool operator==(const ModuleError&, const ModuleError&) = default;
};

// Every failing operation of the bundler returns at least one error, in the order found.
using ModuleErrors = std::vector<ModuleError>;

// The error's one-line text, such as `line 3: test module "util" does not exist`. Names and
// specifiers appear in quoted form; syntax messages and the names of an import cycle verbatim.
// Never fails: every value has a text.
std::string fmt_module_error(const ModuleError& error);

}  // namespace tav::spec::js_module
