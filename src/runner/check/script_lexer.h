// The token list that the script check reads test scripts as, and the small queries its rules
// share.
//
// The check never builds a syntax tree: its rules look at short runs of neighbouring tokens. The
// tokens come from the module tokenizer in its lenient script-check mode, which fails only on a line
// feed inside a string or regular expression and on an unfinished template literal; everything else,
// including text that is not JavaScript, becomes tokens (the engine's compile pass catches real
// syntax errors before these rules run).
//
// Every query is one forward walk without recursion, so hostile nesting costs time linear in the
// tokens walked and never stack. Brackets are counted alike whatever their kind ("]" closes "(" as
// well); unbalanced groups simply run to the end of the tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "spec/js_module/tokenizer.h"

namespace tav::runner::check {

// One token: `Ident` (identifiers and keywords), `Punct` (one character, or "?."), `Str` (the
// decoded content of a string literal) or `Other` (a number, a regular expression, a piece of a
// template literal; no text), with the 1-based line it begins on.
using ScriptToken = spec::js_module::Token;
using ScriptTokenKind = spec::js_module::TokenKind;

// The first problem of a script that cannot be read as tokens: "unterminated string",
// "unterminated template literal" or "unterminated regular expression", at `line`.
struct LexError {
  std::uint32_t line = 0;
  std::string message;

  friend bool operator==(const LexError&, const LexError&) = default;
};

// The tokens of `script` in order, or the first `LexError` (and then no tokens). Invalid UTF-8 is
// read as U+FFFD.
Result<std::vector<ScriptToken>, LexError> lex_script(std::string_view script);

// The names passed to `app.step` as plain string literals (`app.step("name")` or `app.step("name",`),
// in script order with duplicates kept; empty when the script does not lex. A template literal, a
// variable, a name joined from a literal and more, or `app?.step` is not taken.
std::vector<std::string> script_step_names(std::string_view script);

// A range of token indexes, `end` exclusive.
struct TokenRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// True when there is a token at `index` and it is the punctuation `punct`.
inline bool punct_at(std::span<const ScriptToken> tokens, std::size_t index, std::string_view punct) {
  return index < tokens.size() && tokens[index].is_punct(punct);
}

// Brackets as the queries count them.
inline bool is_open_bracket(const ScriptToken& token) {
  return token.is_punct("(") || token.is_punct("[") || token.is_punct("{");
}
inline bool is_close_bracket(const ScriptToken& token) {
  return token.is_punct(")") || token.is_punct("]") || token.is_punct("}");
}

// Calls `visit(index)` for each token directly inside the bracket group that opens at `open` (not a
// bracket itself, not nested deeper), in order, until the group closes, the tokens end or `visit`
// answers false.
template <typename Visit>
void for_each_top_level(std::span<const ScriptToken> tokens, std::size_t open, Visit visit) {
  std::size_t depth = 0;
  for (std::size_t k = open; k < tokens.size(); ++k) {
    const ScriptToken& token = tokens[k];
    if (is_open_bracket(token)) {
      ++depth;
    } else if (is_close_bracket(token)) {
      if (depth <= 1) return;
      --depth;
    } else if (depth == 1 && !visit(k)) {
      return;
    }
  }
}

// The range is exactly one bracket group opened by `opener` ("[" or "{") and closed at its end.
bool is_bracket_group(std::span<const ScriptToken> tokens, TokenRange range, std::string_view opener);

// The top-level arguments of the bracket group that opens at `open`. Empty arguments are left out
// (an empty call has none, a trailing comma adds none, and a leading empty argument moves the later
// ones down by one); an argument that the end of the tokens cuts short is left out too.
std::vector<TokenRange> call_args(std::span<const ScriptToken> tokens, std::size_t open);

// The index of the bracket that closes the one at `open`; none when the tokens end first.
std::optional<std::size_t> matching_close(std::span<const ScriptToken> tokens, std::size_t open);

// The top-level keys of the object literal whose "{" is at `open`, in order with duplicates kept:
// each `Ident` or `Str` right after "{" or "," and right before ",", ":" or "}" (so shorthand
// properties count). The views point into `tokens`.
std::vector<std::string_view> object_keys(std::span<const ScriptToken> tokens, std::size_t open);

// The value of the first top-level `key: "text"` of the object literal at `open` whose value is a
// single string literal; none when the key has no such value (a variable, a template literal, a
// concatenation) or is absent.
std::optional<std::string_view> object_string_value(std::span<const ScriptToken> tokens, std::size_t open,
                                                    std::string_view key);

// True when an earlier `const`, `let` or `var` declared the name of the `Ident` at `index` (a token
// pair `const name` ending at or before `index`). Later declarations, function declarations and
// parameters do not count.
bool declared_before(std::span<const ScriptToken> tokens, std::size_t index);

// Where each name is first declared by a keyword: a token pair (keyword, name). Answers
// `declared_before` for many indexes of one token list in constant time each, which keeps a
// script that names `page` thousands of times linear to check. The views point into the tokens.
class DeclaredNames {
 public:
  DeclaredNames(std::span<const ScriptToken> tokens, std::span<const std::string_view> keywords);

  // True when a pair (keyword, `name`) ends at or before `index`.
  bool declared_before(std::string_view name, std::size_t index) const;

 private:
  std::unordered_map<std::string_view, std::size_t> first_;  // name → index of its first declared token
};

}  // namespace tav::runner::check
