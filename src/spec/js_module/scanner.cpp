#include "spec/js_module/scanner.h"

#include <algorithm>
#include <limits>
#include <set>

#include "spec/js_module/module_name.h"
#include "spec/js_module/tokenizer.h"

namespace tav::spec::js_module {
namespace {

// The message of a statement that cannot be read; the walk adds the origin and the keyword's line.
struct SyntaxMessage {
  const char* text;
};

template <typename T>
using Parsed = Result<T, SyntaxMessage>;

constexpr std::size_t kNotSkipped = std::numeric_limits<std::size_t>::max();

// Whether an expression may end with this token, so that a line break after it ends an initializer.
bool can_end_expression(const Token& token) {
  switch (token.kind) {
    case TokenKind::Str:
    case TokenKind::Other:
      return true;
    case TokenKind::Punct:
      return token.text == ")" || token.text == "]" || token.text == "}";
    case TokenKind::Ident: {
      static constexpr std::string_view kOperatorWords[] = {"in",    "of",     "new",    "void",
                                                            "throw", "return", "typeof", "instanceof"};
      return std::find(std::begin(kOperatorWords), std::end(kOperatorWords), token.text) ==
             std::end(kOperatorWords);
    }
  }
  return false;
}

// Whether a token at the start of a line carries on the expression of the line before.
bool continues_expression(const Token& token) {
  if (token.kind != TokenKind::Punct) return false;
  if (token.text == "?.") return true;
  return token.text.size() == 1 &&
         std::string_view("&(*+,-./:<=>?[|").find(token.text[0]) != std::string_view::npos;
}

class Scanner {
 public:
  Scanner(std::vector<Token> tokens, const std::optional<ScriptOrigin>& origin, bool exports_allowed)
      : tokens_(std::move(tokens)), origin_(origin), exports_allowed_(exports_allowed) {}

  Result<ModuleScan, ModuleErrors> run() {
    std::size_t i = 0;
    while (i < tokens_.size()) {
      const Token& keyword = tokens_[i];
      if (!is_statement_keyword(i)) {
        count_brackets(keyword);
        ++i;
      } else if (keyword.text == "import") {
        i = resume_after(i, read_import(i));
      } else if (!exports_allowed_) {
        errors_.push_back(ModuleError::ExportOutsideModule{keyword.line});
        ++i;
      } else {
        i = resume_after(i, read_export(i));
      }
    }
    if (!errors_.empty()) return std::move(errors_);
    return std::move(scan_);
  }

 private:
  const Token* token(std::size_t i) const { return i < tokens_.size() ? &tokens_[i] : nullptr; }
  bool punct_at(std::size_t i, std::string_view punct) const {
    return i < tokens_.size() && tokens_[i].is_punct(punct);
  }
  bool ident_at(std::size_t i, std::string_view ident) const {
    return i < tokens_.size() && tokens_[i].is_ident(ident);
  }
  bool kind_at(std::size_t i, TokenKind kind) const { return i < tokens_.size() && tokens_[i].kind == kind; }

  bool is_statement_keyword(std::size_t i) const {
    const Token& keyword = tokens_[i];
    if (!keyword.is_ident("import") && !keyword.is_ident("export")) return false;
    if (keyword.depth != 0 || parens_ != 0 || brackets_ != 0) return false;
    const Token* previous = i > 0 ? &tokens_[i - 1] : nullptr;
    const Token* next = token(i + 1);
    if (previous && (previous->is_punct(".") || previous->is_punct("?."))) return false;
    // A key of an object literal: `{ import: 1 }`, `{ a, export: 2 }`.
    if (previous && next && next->is_punct(":") && (previous->is_punct("{") || previous->is_punct(","))) {
      return false;
    }
    // `import(...)` and `import.meta` are expressions.
    if (keyword.text == "import" && next && (next->is_punct("(") || next->is_punct("."))) return false;
    return true;
  }

  void count_brackets(const Token& token) {
    if (token.kind != TokenKind::Punct) return;
    if (token.text == "(") ++parens_;
    if (token.text == ")" && parens_ > 0) --parens_;
    if (token.text == "[") ++brackets_;
    if (token.text == "]" && brackets_ > 0) --brackets_;
  }

  // Where the walk goes on after the statement whose keyword is at `keyword`: past the statement,
  // or, when it could not be read, at the token after the keyword.
  std::size_t resume_after(std::size_t keyword, const Parsed<std::size_t>& statement) {
    if (statement) return statement.value();
    errors_.push_back(ModuleError::Syntax{statement.error().text, origin_, tokens_[keyword].line});
    return keyword + 1;
  }

  // A statement that ends with the token at `last`, or with a ";" directly after it: its end offset
  // and the index after it.
  std::pair<std::size_t, std::size_t> statement_end(std::size_t last) const {
    if (punct_at(last + 1, ";")) return {tokens_[last + 1].end, last + 2};
    return {tokens_[last].end, last + 1};
  }

  void note_module_specifier(const std::string& specifier, std::uint32_t line) {
    if (!is_test_module_name(specifier)) {
      errors_.push_back(ModuleError::BadSpecifier{specifier, origin_, line});
      return;
    }
    if (seen_modules_.insert(specifier).second) scan_.modules.push_back(specifier);
  }

  void record_export(std::size_t keyword, std::size_t end, ExportKind kind) {
    scan_.exports.push_back(
        ExportStatement{std::move(kind), tokens_[keyword].start, end, tokens_[keyword].line});
  }

  Parsed<std::size_t> read_import(std::size_t keyword) {
    std::vector<ImportBinding> bindings;
    std::size_t p = keyword + 1;
    std::size_t specifier_at = p;
    if (!kind_at(p, TokenKind::Str)) {
      if (kind_at(p, TokenKind::Ident)) {
        bindings.push_back(ImportBinding::Default{tokens_[p].text});
        ++p;
        if (punct_at(p, ",")) {
          ++p;
          TAV_TRY(parse_import_clause(p, bindings));
        }
      } else {
        TAV_TRY(parse_import_clause(p, bindings));
      }
      if (!ident_at(p, "from")) return SyntaxMessage{"expected 'from' in import statement"};
      if (!kind_at(p + 1, TokenKind::Str)) return SyntaxMessage{"expected module name string after 'from'"};
      specifier_at = p + 1;
    }
    const auto [end, resume] = statement_end(specifier_at);
    const Token& keyword_token = tokens_[keyword];
    note_module_specifier(tokens_[specifier_at].text, keyword_token.line);
    scan_.imports.push_back(ImportStatement{tokens_[specifier_at].text, std::move(bindings),
                                            keyword_token.start, end, keyword_token.line});
    return resume;
  }

  // `{ a, b as c }` or `* as ns` after "import" or after a default binding and its comma.
  Parsed<void> parse_import_clause(std::size_t& p, std::vector<ImportBinding>& bindings) const {
    if (punct_at(p, "*")) {
      if (!ident_at(p + 1, "as")) return SyntaxMessage{"expected 'as' after '*' in import statement"};
      if (!kind_at(p + 2, TokenKind::Ident)) return SyntaxMessage{"expected identifier after '* as'"};
      bindings.push_back(ImportBinding::Namespace{tokens_[p + 2].text});
      p += 3;
      return ok();
    }
    if (!punct_at(p, "{")) {
      return SyntaxMessage{"expected import bindings ({ ... }, * as ns, or default identifier)"};
    }
    ++p;
    while (true) {
      if (punct_at(p, "}")) {
        ++p;
        return ok();
      }
      if (!kind_at(p, TokenKind::Ident)) return SyntaxMessage{"expected exported name in import { ... }"};
      const std::string& imported = tokens_[p].text;
      if (ident_at(p + 1, "as")) {
        if (!kind_at(p + 2, TokenKind::Ident)) return SyntaxMessage{"expected local identifier after 'as'"};
        bindings.push_back(ImportBinding::Named{imported, tokens_[p + 2].text});
        p += 3;
      } else {
        bindings.push_back(ImportBinding::Named{imported, imported});
        ++p;
      }
      if (punct_at(p, "}")) {
        ++p;
        return ok();
      }
      if (!punct_at(p, ",")) return SyntaxMessage{"expected ',' or '}' in import { ... }"};
      ++p;
    }
  }

  Parsed<std::size_t> read_export(std::size_t keyword) {
    const Token* next = token(keyword + 1);
    if (next == nullptr) return SyntaxMessage{"unsupported export syntax"};
    if (next->is_punct("*")) return read_star_export(keyword);
    if (next->is_punct("{")) return read_export_list(keyword);
    if (next->kind != TokenKind::Ident) return SyntaxMessage{"unsupported export syntax"};
    const std::string& word = next->text;
    if (word == "var" || word == "let" || word == "const") return read_exported_variables(keyword);
    if (word == "function" || word == "class") {
      // So `export function* g` is refused: only a name may follow.
      if (!kind_at(keyword + 2, TokenKind::Ident)) {
        return SyntaxMessage{"expected identifier in exported declaration"};
      }
      record_export(keyword, tokens_[keyword].end, ExportKind::Declaration{{tokens_[keyword + 2].text}});
      return keyword + 2;
    }
    if (word == "default") {
      const std::size_t default_end = next->end;
      if ((ident_at(keyword + 2, "function") || ident_at(keyword + 2, "class")) &&
          kind_at(keyword + 3, TokenKind::Ident)) {
        record_export(keyword, default_end, ExportKind::DefaultDeclaration{tokens_[keyword + 3].text});
        return keyword + 3;
      }
      record_export(keyword, default_end, ExportKind::DefaultExpression{});
      return keyword + 2;
    }
    return SyntaxMessage{"unsupported export syntax"};
  }

  // `export var|let|const` declarators. Only the names are read; the walk goes on right after the
  // declaration keyword, so the initializers are walked like any other tokens.
  Parsed<std::size_t> read_exported_variables(std::size_t keyword) {
    std::vector<std::string> names;
    std::size_t p = keyword + 2;
    while (true) {
      TAV_TRY(parse_binding_pattern(p, names));
      if (punct_at(p, "=")) {
        ++p;
        skip_expression(p);
      }
      if (!punct_at(p, ",")) break;
      ++p;
    }
    if (names.empty()) return SyntaxMessage{"expected binding name in export declaration"};
    record_export(keyword, tokens_[keyword].end, ExportKind::Declaration{std::move(names)});
    return keyword + 2;
  }

  Parsed<std::size_t> read_star_export(std::size_t keyword) {
    std::size_t p = keyword + 2;
    std::optional<std::string> name;
    if (ident_at(p, "as")) {
      if (!kind_at(p + 1, TokenKind::Ident)) return SyntaxMessage{"expected identifier after 'export * as'"};
      name = tokens_[p + 1].text;
      p += 2;
    }
    if (!ident_at(p, "from")) return SyntaxMessage{"expected 'from' in export * statement"};
    if (!kind_at(p + 1, TokenKind::Str)) return SyntaxMessage{"expected module name string after 'from'"};
    const std::string& specifier = tokens_[p + 1].text;
    const auto [end, resume] = statement_end(p + 1);
    if (name) {
      record_export(keyword, end, ExportKind::NamespaceFrom{*name, specifier});
    } else {
      record_export(keyword, end, ExportKind::StarFrom{specifier});
    }
    note_module_specifier(specifier, tokens_[keyword].line);
    return resume;
  }

  Parsed<std::size_t> read_export_list(std::size_t keyword) {
    std::vector<ExportName> names;
    std::size_t p = keyword + 2;
    while (!punct_at(p, "}")) {
      if (!kind_at(p, TokenKind::Ident)) return SyntaxMessage{"expected identifier in export { ... }"};
      const std::string& local = tokens_[p].text;
      if (ident_at(p + 1, "as")) {
        if (!kind_at(p + 2, TokenKind::Ident)) {
          return SyntaxMessage{"expected identifier after 'as' in export { ... }"};
        }
        names.push_back(ExportName{local, tokens_[p + 2].text});
        p += 3;
      } else {
        names.push_back(ExportName{local, local});
        ++p;
      }
      if (punct_at(p, "}")) break;
      if (!punct_at(p, ",")) return SyntaxMessage{"expected ',' or '}' in export { ... }"};
      ++p;
    }
    const std::size_t close = p;
    if (!ident_at(close + 1, "from")) {
      const auto [end, resume] = statement_end(close);
      record_export(keyword, end, ExportKind::List{std::move(names)});
      return resume;
    }
    if (!kind_at(close + 2, TokenKind::Str)) return SyntaxMessage{"expected module name string after 'from'"};
    const std::string& specifier = tokens_[close + 2].text;
    const auto [end, resume] = statement_end(close + 2);
    record_export(keyword, end, ExportKind::ListFrom{std::move(names), specifier});
    note_module_specifier(specifier, tokens_[keyword].line);
    return resume;
  }

  // One binding target of an exported declaration: a name, or an array or object pattern nested to
  // any depth. Nesting is kept on an explicit stack rather than the call stack.
  Parsed<void> parse_binding_pattern(std::size_t& p, std::vector<std::string>& names) {
    enum class Pattern { Array, Object };
    enum class Step { Target, TargetDone, ArrayEntry, AfterElement, ObjectEntry, AfterProperty };
    std::vector<Pattern> open;
    Step step = Step::Target;
    const auto close_pattern = [&] {
      ++p;
      open.pop_back();
      step = Step::TargetDone;
    };
    while (true) {
      switch (step) {
        case Step::Target:
          if (kind_at(p, TokenKind::Ident)) {
            names.push_back(tokens_[p].text);
            ++p;
            step = Step::TargetDone;
          } else if (punct_at(p, "[")) {
            ++p;
            open.push_back(Pattern::Array);
            step = Step::ArrayEntry;
          } else if (punct_at(p, "{")) {
            ++p;
            open.push_back(Pattern::Object);
            step = Step::ObjectEntry;
          } else {
            return SyntaxMessage{"expected identifier or destructuring pattern"};
          }
          break;
        case Step::TargetDone:
          if (open.empty()) return ok();
          step = open.back() == Pattern::Array ? Step::AfterElement : Step::AfterProperty;
          break;
        case Step::ArrayEntry:
          if (p >= tokens_.size()) return SyntaxMessage{"unterminated destructuring array pattern"};
          if (punct_at(p, ",")) {
            ++p;  // a hole
          } else if (punct_at(p, "]")) {
            close_pattern();
          } else {
            if (punct_at(p, "...")) ++p;
            step = Step::Target;
          }
          break;
        case Step::AfterElement:
          skip_default_value(p);
          if (punct_at(p, ",")) {
            ++p;
            step = Step::ArrayEntry;
          } else if (punct_at(p, "]")) {
            close_pattern();
          } else {
            return SyntaxMessage{"expected ',' or ']' in destructuring pattern"};
          }
          break;
        case Step::ObjectEntry:
          if (p >= tokens_.size()) return SyntaxMessage{"unterminated destructuring object pattern"};
          if (punct_at(p, "}")) {
            close_pattern();
          } else if (punct_at(p, "...")) {
            ++p;
            step = Step::Target;
          } else if (punct_at(p, "[")) {
            p = after_matching_bracket(p);
            if (!punct_at(p, ":"))
              return SyntaxMessage{"expected ':' after computed property in destructuring"};
            ++p;
            step = Step::Target;
          } else if (kind_at(p, TokenKind::Str)) {
            if (!punct_at(p + 1, ":"))
              return SyntaxMessage{"expected ':' after string property in destructuring"};
            p += 2;
            step = Step::Target;
          } else if (kind_at(p, TokenKind::Ident) && punct_at(p + 1, ":")) {
            p += 2;  // the key binds nothing
            step = Step::Target;
          } else if (kind_at(p, TokenKind::Ident)) {
            names.push_back(tokens_[p].text);  // shorthand
            ++p;
            step = Step::AfterProperty;
          } else {
            return SyntaxMessage{"expected property name in destructuring pattern"};
          }
          break;
        case Step::AfterProperty:
          skip_default_value(p);
          if (punct_at(p, "}")) {
            close_pattern();
          } else if (punct_at(p, ",")) {
            ++p;
            step = Step::ObjectEntry;
          } else {
            return SyntaxMessage{"expected ',' or '}' in destructuring pattern"};
          }
          break;
      }
    }
  }

  void skip_default_value(std::size_t& p) {
    if (!punct_at(p, "=")) return;
    ++p;
    skip_expression(p);
  }

  // The index after the "]" that matches the "[" at `open`, counting only square brackets; the
  // token count when there is none.
  std::size_t after_matching_bracket(std::size_t open) const {
    std::size_t depth = 0;
    for (std::size_t i = open; i < tokens_.size(); ++i) {
      if (tokens_[i].is_punct("[")) ++depth;
      if (tokens_[i].is_punct("]") && --depth == 0) return i + 1;
    }
    return tokens_.size();
  }

  // Moves `p` over one initializer expression, stopping at the token that ends it.
  //
  // Where the walk stands at bracket depth 0, the rest of it depends only on that position, so every
  // such position remembers where its walk stopped. Without that, a script of many exported
  // declarations whose initializers run on to the end of the text (`export let a = 1 +` on each
  // line) would cost time quadratic in its length.
  void skip_expression(std::size_t& p) {
    if (skip_stops_.empty()) skip_stops_.assign(tokens_.size(), kNotSkipped);
    skip_visited_.clear();
    std::size_t depth = 0;
    std::size_t stop = tokens_.size();
    for (std::size_t i = p; i < tokens_.size(); ++i) {
      const Token& token = tokens_[i];
      if (depth == 0) {
        if (skip_stops_[i] != kNotSkipped) {
          stop = skip_stops_[i];
          break;
        }
        if (ends_expression_at(i)) {
          stop = i;
          break;
        }
        skip_visited_.push_back(i);
      }
      if (token.kind == TokenKind::Punct) {
        if (token.text == "(" || token.text == "[" || token.text == "{") ++depth;
        if ((token.text == ")" || token.text == "]" || token.text == "}") && depth > 0) --depth;
      }
    }
    for (const std::size_t visited : skip_visited_) skip_stops_[visited] = stop;
    p = stop;
  }

  // At bracket depth 0: a separator or closing bracket, or a line break after a token that can end
  // an expression and before one that cannot carry it on.
  bool ends_expression_at(std::size_t i) const {
    const Token& token = tokens_[i];
    if (token.is_punct(",") || token.is_punct(";") || token.is_punct("]") || token.is_punct("}")) return true;
    if (i == 0) return false;
    const Token& previous = tokens_[i - 1];
    return token.line > previous.line && can_end_expression(previous) && !continues_expression(token);
  }

  std::vector<Token> tokens_;
  const std::optional<ScriptOrigin>& origin_;
  const bool exports_allowed_;
  // Open parentheses and brackets of the walk outside statements; never below 0.
  std::size_t parens_ = 0;
  std::size_t brackets_ = 0;
  ModuleScan scan_;
  std::set<std::string, std::less<>> seen_modules_;
  ModuleErrors errors_;
  // For each token, where an expression walk from it at depth 0 stopped (kNotSkipped: not yet).
  std::vector<std::size_t> skip_stops_;
  std::vector<std::size_t> skip_visited_;
};

}  // namespace

Result<ModuleScan, ModuleErrors> scan_module(std::string_view text, const std::optional<ScriptOrigin>& origin,
                                             bool exports_allowed) {
  auto tokens = tokenize_script(text, origin);
  if (!tokens) return ModuleErrors{std::move(tokens).error()};
  return Scanner(std::move(tokens).value(), origin, exports_allowed).run();
}

}  // namespace tav::spec::js_module
