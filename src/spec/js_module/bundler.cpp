#include "spec/js_module/bundler.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "base/text/quote.h"
#include "spec/js_module/module_name.h"
#include "spec/js_module/scanner.h"

namespace tav::spec::js_module {
namespace {

// A request to load a module: from an import or re-export statement (with its line) or from the
// Test's `imports` list (no line), asked by the script of `origin`.
struct ModuleRequest {
  std::string name;
  std::optional<std::uint32_t> line;
  std::optional<ScriptOrigin> origin;
};

// Export name -> the JavaScript expression that yields the value inside the bundle. std::string
// compares as unsigned bytes, so iteration is in byte order of the names.
using ExportTable = std::map<std::string, std::string>;

// A TestModule as the caller loaded it; both texts belong to the caller's document.
struct ModuleDocument {
  std::string_view path;
  std::string_view script;
};

struct LinkedModule {
  std::string name;
  ModuleDocument document;
  ModuleScan scan;
  ExportTable exports;
};

struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};

std::size_t count_line_feeds(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::uint32_t>(count_line_feeds(text) + (text.back() == '\n' ? 0 : 1));
}

std::string module_binding(std::size_t index) { return fmt::format("__tav_mod_{}", index); }

std::string module_member(std::size_t index, std::string_view name) {
  return fmt::format("__tav_mod_{}[{}]", index, text::quoted(name));
}

// Applies non-overlapping edits in order of their start; an edit that starts inside one applied
// before it is dropped. A replacement with fewer line feeds than its span is followed by the
// missing ones, so every later line keeps its number.
std::string apply_edits(std::string_view text, std::vector<TextEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (const TextEdit& edit : edits) {
    if (edit.start < cursor || edit.end < edit.start || edit.end > text.size()) continue;
    out.append(text.substr(cursor, edit.start - cursor));
    out.append(edit.replacement);
    const std::size_t span_lines = count_line_feeds(text.substr(edit.start, edit.end - edit.start));
    const std::size_t replacement_lines = count_line_feeds(edit.replacement);
    if (span_lines > replacement_lines) out.append(span_lines - replacement_lines, '\n');
    cursor = edit.end;
  }
  out.append(text.substr(cursor));
  return out;
}

// `const d = <binding>.default, ns = <binding>, { a, b: c } = <binding>;`, or a comment for an
// import that binds nothing.
std::string import_replacement(const ImportStatement& statement, const std::string& binding) {
  if (statement.bindings.empty()) return fmt::format("/* import {} */", text::quoted(statement.specifier));
  std::vector<std::string> declarators;
  std::vector<std::string> entries;
  for (const ImportBinding& import : statement.bindings) {
    if (const auto* named = std::get_if<ImportBinding::Named>(&import.value)) {
      entries.push_back(named->imported == named->local
                            ? named->imported
                            : fmt::format("{}: {}", named->imported, named->local));
    } else if (const auto* default_binding = std::get_if<ImportBinding::Default>(&import.value)) {
      declarators.push_back(fmt::format("{} = {}.default", default_binding->local, binding));
    } else {
      declarators.push_back(
          fmt::format("{} = {}", std::get<ImportBinding::Namespace>(import.value).local, binding));
    }
  }
  if (!entries.empty())
    declarators.push_back(fmt::format("{{ {} }} = {}", fmt::join(entries, ", "), binding));
  return fmt::format("const {};", fmt::join(declarators, ", "));
}

// The export name an import binding needs from its module; none for a namespace binding.
const std::string* needed_export(const ImportBinding& binding) {
  static const std::string kDefault = "default";
  if (std::holds_alternative<ImportBinding::Default>(binding.value)) return &kDefault;
  if (const auto* named = std::get_if<ImportBinding::Named>(&binding.value)) return &named->imported;
  return nullptr;
}

// Adds a `MissingExport` for every binding of `statement` whose name `exports` lacks.
void check_import(const ImportStatement& statement, const ExportTable& exports,
                  const std::optional<ScriptOrigin>& origin, ModuleErrors& errors) {
  for (const ImportBinding& binding : statement.bindings) {
    const std::string* name = needed_export(binding);
    if (name == nullptr || exports.contains(*name)) continue;
    errors.push_back(ModuleError::MissingExport{statement.specifier, *name, origin, statement.line});
  }
}

// The modules a module asks for: its imports, then its re-exports, each name once, with the line of
// the first statement naming it.
std::vector<ModuleRequest> module_dependencies(const ModuleScan& scan, const ScriptOrigin& origin) {
  std::vector<ModuleRequest> requests;
  std::set<std::string_view> seen;
  const auto request = [&](const std::string& name, std::uint32_t line) {
    if (seen.insert(name).second) requests.push_back(ModuleRequest{name, line, origin});
  };
  for (const ImportStatement& statement : scan.imports) request(statement.specifier, statement.line);
  for (const ExportStatement& statement : scan.exports) {
    std::visit(
        [&](const auto& kind) {
          if constexpr (requires { kind.specifier; }) request(kind.specifier, statement.line);
        },
        statement.kind.value);
  }
  return requests;
}

// Loads the modules reachable from the roots in depth-first post-order, then builds each module's
// export table in that order.
class Linker {
 public:
  explicit Linker(const FindSpecDocument& find) : find_(find) {}

  // On success, the modules in emit order; `index_of` then knows every one of them.
  Result<std::vector<LinkedModule>, ModuleErrors> link(const std::vector<ModuleRequest>& roots) {
    for (const ModuleRequest& root : roots) visit(root);
    if (!errors_.empty()) return std::move(errors_);
    for (std::size_t i = 0; i < emit_order_.size(); ++i) index_.emplace(emit_order_[i], i);
    for (std::string& name : emit_order_) {
      auto cached = cache_.extract(name);
      assert(!cached.empty() && "every emitted module was scanned");
      LinkedModule module{std::move(name), cached.mapped().document, std::move(cached.mapped().scan), {}};
      build_exports(module);
      linked_.push_back(std::move(module));
    }
    if (!errors_.empty()) return std::move(errors_);
    return std::move(linked_);
  }

  std::size_t index_of(const std::string& name) const {
    const auto found = index_.find(name);
    assert(found != index_.end() && "modules named by a scan were visited");
    return found == index_.end() ? 0 : found->second;
  }

 private:
  enum class VisitState { OnStack, Done };

  struct Scanned {
    ModuleDocument document;
    ModuleScan scan;
  };

  // A module being loaded: the requests of its dependencies and how many were made so far.
  struct Frame {
    std::string name;
    std::vector<ModuleRequest> dependencies;
    std::size_t next = 0;
  };

  // Loads the requested module and, before it, everything it depends on. The visit stack lives in
  // `frames_`; a module is done (and emitted) once all its dependencies were visited.
  void visit(const ModuleRequest& root) {
    begin_visit(root);
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next < top.dependencies.size()) {
        const ModuleRequest request = top.dependencies[top.next++];  // a copy: frames_ may grow
        begin_visit(request);
        continue;
      }
      states_[top.name] = VisitState::Done;
      emit_order_.push_back(std::move(top.name));
      frames_.pop_back();
    }
  }

  void begin_visit(const ModuleRequest& request) {
    const auto state = states_.find(request.name);
    if (state != states_.end() && state->second == VisitState::Done) return;
    if (state != states_.end()) {
      report_cycle(request.name);
      return;
    }
    const std::optional<ModuleDocument> document = find_module(request.name);
    if (!document) {
      // The name gets no state, so every further request is reported with its own line.
      errors_.push_back(ModuleError::MissingModule{request.name, request.origin, request.line});
      return;
    }
    const ScriptOrigin origin{request.name, std::string(document->path)};
    auto scan = scan_module(document->script, origin, /*exports_allowed=*/true);
    if (!scan) {
      // Again no state: every request scans it again and reports its errors again.
      errors_.insert(errors_.end(), scan.error().begin(), scan.error().end());
      return;
    }
    std::vector<ModuleRequest> dependencies = module_dependencies(scan.value(), origin);
    cache_.insert_or_assign(request.name, Scanned{*document, std::move(scan).value()});
    states_[request.name] = VisitState::OnStack;
    frames_.push_back(Frame{request.name, std::move(dependencies), 0});
  }

  std::optional<ModuleDocument> find_module(std::string_view name) const {
    const LoadedSpec* loaded = find_ ? find_(SpecKind::TestModule, name) : nullptr;
    if (loaded == nullptr) return std::nullopt;
    const auto* module = std::get_if<TestModule>(&loaded->document.body);
    if (module == nullptr) return std::nullopt;
    return ModuleDocument{loaded->path, module->script};
  }

  // `name` is requested while it is still loading: the chain runs from its place on the visit
  // stack to the top, and back to it.
  void report_cycle(const std::string& name) {
    const auto first =
        std::find_if(frames_.begin(), frames_.end(), [&](const Frame& frame) { return frame.name == name; });
    if (first == frames_.end()) return;
    ModuleError::ImportCycle cycle;
    for (auto frame = first; frame != frames_.end(); ++frame) cycle.chain.push_back(frame->name);
    cycle.chain.push_back(name);
    errors_.push_back(std::move(cycle));
  }

  // The export table of a module linked before the one being linked, or null.
  const LinkedModule* linked(const std::string& name) const {
    const auto found = index_.find(name);
    if (found == index_.end() || found->second >= linked_.size()) return nullptr;
    return &linked_[found->second];
  }

  void note_export_name(ExportTable& table, const std::string& name, std::string expression,
                        const ScriptOrigin& origin, std::uint32_t line) {
    const auto [entry, inserted] = table.insert_or_assign(name, std::move(expression));
    if (!inserted) errors_.push_back(ModuleError::DuplicateExport{entry->first, origin, line});
  }

  void build_exports(LinkedModule& module) {
    const ScriptOrigin origin{module.name, std::string(module.document.path)};
    for (const ImportStatement& statement : module.scan.imports) {
      if (const LinkedModule* source = linked(statement.specifier)) {
        check_import(statement, source->exports, origin, errors_);
      }
    }
    ExportTable& table = module.exports;
    for (const ExportStatement& statement : module.scan.exports) {
      const auto note = [&](const std::string& name, std::string expression) {
        note_export_name(table, name, std::move(expression), origin, statement.line);
      };
      const auto& kind = statement.kind.value;
      if (const auto* declaration = std::get_if<ExportKind::Declaration>(&kind)) {
        for (const std::string& name : declaration->names) note(name, name);
      } else if (const auto* default_declaration = std::get_if<ExportKind::DefaultDeclaration>(&kind)) {
        note("default", default_declaration->name);
      } else if (std::holds_alternative<ExportKind::DefaultExpression>(kind)) {
        note("default", "__tav_default");
      } else if (const auto* list = std::get_if<ExportKind::List>(&kind)) {
        for (const ExportName& name : list->names) note(name.exported, name.local);
      } else if (const auto* list_from = std::get_if<ExportKind::ListFrom>(&kind)) {
        const LinkedModule* source = linked(list_from->specifier);
        const std::size_t index = index_of(list_from->specifier);
        for (const ExportName& name : list_from->names) {
          if (source != nullptr && source->exports.contains(name.local)) {
            note(name.exported, module_member(index, name.local));
          } else {
            errors_.push_back(
                ModuleError::MissingExport{list_from->specifier, name.local, origin, statement.line});
          }
        }
      } else if (const auto* namespace_from = std::get_if<ExportKind::NamespaceFrom>(&kind)) {
        note(namespace_from->name, module_binding(index_of(namespace_from->specifier)));
      } else if (const auto* star_from = std::get_if<ExportKind::StarFrom>(&kind)) {
        const LinkedModule* source = linked(star_from->specifier);
        if (source == nullptr) continue;
        const std::size_t index = index_of(star_from->specifier);
        for (const auto& [name, expression] : source->exports) {
          if (name != "default") note(name, module_member(index, name));
        }
      }
    }
  }

  const FindSpecDocument& find_;
  std::map<std::string, Scanned, std::less<>> cache_;
  std::map<std::string, VisitState, std::less<>> states_;
  std::vector<Frame> frames_;
  std::vector<std::string> emit_order_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::vector<LinkedModule> linked_;
  ModuleErrors errors_;
};

// Each import statement of a scanned script replaced by declarations that read from its module.
std::vector<TextEdit> import_edits(const ModuleScan& scan, const Linker& linker) {
  std::vector<TextEdit> edits;
  for (const ImportStatement& statement : scan.imports) {
    edits.push_back(
        TextEdit{statement.start, statement.end,
                 import_replacement(statement, module_binding(linker.index_of(statement.specifier)))});
  }
  return edits;
}

// The module's text in the bundle and the line count of its rewritten script (its body).
std::pair<std::string, std::uint32_t> emit_module(const LinkedModule& module, std::size_t index,
                                                  const Linker& linker) {
  std::vector<TextEdit> edits = import_edits(module.scan, linker);
  for (const ExportStatement& statement : module.scan.exports) {
    const bool is_default_expression =
        std::holds_alternative<ExportKind::DefaultExpression>(statement.kind.value);
    edits.push_back(
        TextEdit{statement.start, statement.end, is_default_expression ? "const __tav_default =" : ""});
  }
  std::string body = apply_edits(module.document.script, std::move(edits));
  const std::uint32_t body_lines = line_count(body);
  if (body.empty() || body.back() != '\n') body += '\n';

  std::vector<std::string> entries;
  for (const auto& [name, expression] : module.exports) {
    entries.push_back(fmt::format("{}: {}", text::quoted(name), expression));
  }
  std::string text = fmt::format("// -- test-module: {} --\nconst {} = (() => {{\n\"use strict\";\n",
                                 module.name, module_binding(index));
  text += body;
  text += fmt::format("return Object.freeze({{ {} }});\n}})();\n", fmt::join(entries, ", "));
  return {std::move(text), body_lines};
}

// The roots of the module graph: the test's import statements in source order, then its `imports`
// list, each name once. Fails with the first name of the list that is not a TestModule name.
Result<std::vector<ModuleRequest>, ModuleErrors> module_roots(const ModuleScan& scan, const Test& test) {
  std::vector<ModuleRequest> roots;
  std::set<std::string_view> seen;
  for (const ImportStatement& statement : scan.imports) {
    if (seen.insert(statement.specifier).second)
      roots.push_back(ModuleRequest{statement.specifier, statement.line, {}});
  }
  for (const std::string& name : test.imports) {
    if (!is_test_module_name(name)) return ModuleErrors{ModuleError::BadSpecifier{name, std::nullopt, 1}};
    if (seen.insert(name).second) roots.push_back(ModuleRequest{name, std::nullopt, {}});
  }
  return roots;
}

}  // namespace

Result<ScriptBundle, ModuleErrors> bundle_test_script(const FindSpecDocument& find, const Test& test) {
  TAV_TRY(const ModuleScan scan, scan_module(test.script, std::nullopt, /*exports_allowed=*/false));
  TAV_TRY(const std::vector<ModuleRequest> roots, module_roots(scan, test));
  if (roots.empty()) {
    return ScriptBundle{test.script, {BundleSegment{std::nullopt, 1, line_count(test.script)}}, {}};
  }

  Linker linker(find);
  TAV_TRY(const std::vector<LinkedModule> modules, linker.link(roots));

  ModuleErrors errors;
  for (const ImportStatement& statement : scan.imports) {
    check_import(statement, modules[linker.index_of(statement.specifier)].exports, std::nullopt, errors);
  }
  if (!errors.empty()) return errors;

  ScriptBundle bundle;
  std::size_t next_line = 1;  // the bundle line the next text written begins on
  for (std::size_t index = 0; index < modules.size(); ++index) {
    const LinkedModule& module = modules[index];
    auto [text, body_lines] = emit_module(module, index, linker);
    bundle.segments.push_back(BundleSegment{ScriptOrigin{module.name, std::string(module.document.path)},
                                            static_cast<std::uint32_t>(next_line + 3), body_lines});
    bundle.modules.push_back(module.name);
    next_line += count_line_feeds(text);
    bundle.script += text;
  }

  const std::string rewritten = apply_edits(test.script, import_edits(scan, linker));
  bundle.script += "// -- test --\n";
  bundle.segments.push_back(
      BundleSegment{std::nullopt, static_cast<std::uint32_t>(next_line + 1), line_count(rewritten)});
  bundle.script += rewritten;
  return bundle;
}

bool test_needs_modules(const Test& test) {
  if (!test.imports.empty()) return true;
  const auto scan = scan_module(test.script, std::nullopt, /*exports_allowed=*/false);
  return !scan || !scan.value().imports.empty();
}

}  // namespace tav::spec::js_module
