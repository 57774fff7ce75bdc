/*
 * Picks the text of a `ModuleError` by visiting its variant with one overload per alternative, so
 * an alternative added without an overload here fails to compile.
 */
#include "spec/js_module/module_error.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include "base/text/quote.h"

namespace tav::spec::js_module {
namespace {

struct ErrorText {
  std::string operator()(const ModuleError::Syntax& error) const {
    // The message is passed as an argument, never as the format string, so braces in texts such as
    // "expected ',' or '}' in import { ... }" print as they stand.
    return fmt::format("line {}: {}", error.line, error.message);
  }
  std::string operator()(const ModuleError::BadSpecifier& error) const {
    return fmt::format("line {}: module specifier {} must be a TestModule name (not a path or URL)",
                       error.line, text::quoted(error.specifier));
  }
  std::string operator()(const ModuleError::MissingModule& error) const {
    // Has to return before the next statement, which dereferences the optional line.
    if (!error.line) return fmt::format("test module {} does not exist", text::quoted(error.name));
    return fmt::format("line {}: test module {} does not exist", *error.line, text::quoted(error.name));
  }
  std::string operator()(const ModuleError::ImportCycle& error) const {
    // A chain of a, b, a prints as `circular test module import: a -> b -> a`; a cycle carries no
    // line to print.
    return fmt::format("circular test module import: {}", fmt::join(error.chain, " -> "));
  }
  std::string operator()(const ModuleError::ExportOutsideModule& error) const {
    return fmt::format("line {}: export statements are only allowed in TestModule scripts", error.line);
  }
  std::string operator()(const ModuleError::DuplicateExport& error) const {
    return fmt::format("line {}: duplicate export {}", error.line, text::quoted(error.name));
  }
  std::string operator()(const ModuleError::MissingExport& error) const {
    return fmt::format("line {}: test module {} does not export {}", error.line, text::quoted(error.module),
                       text::quoted(error.name));
  }
};

}  // namespace

std::string fmt_module_error(const ModuleError& error) { return std::visit(ErrorText{}, error.value); }

}  // namespace tav::spec::js_module
