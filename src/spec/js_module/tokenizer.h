// Just enough lexing of a JavaScript text for the module statement scanner.
//
// The scanner must find `import` and `export` at the top level of a script and never be fooled by
// the same words inside a string, comment, regular expression or template literal. So the tokenizer
// skips white space and comments, keeps identifiers and punctuation with their text and string
// literals with their value, and turns numbers, regular expressions and template pieces into opaque
// tokens. Each token carries its byte span, its line and the curly-brace depth around it.
//
// It is not a JavaScript lexer: a slash is taken for a regular expression or a division from the
// previous token alone, and only unterminated strings, comments, regular expressions and templates
// are errors. Any byte sequence is accepted as input: each ill-formed UTF-8 sequence counts as one
// character that is neither a letter nor white space (a punctuation token of those bytes, or copied
// into a string's value as it is).
// Work is linear in the text's length and uses no recursion.
//
// The script check reads test scripts with the same tokenizer in a second, lenient mode (see
// `TokenizeMode`): it runs only on scripts the engine has compiled, so it must not refuse what the
// engine accepted, and its rules were written against a slightly different reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "spec/js_module/module_error.h"

namespace tav::spec::js_module {

enum class TokenKind {
  Ident,  // identifiers and keywords alike
  Str,    // string literals
  Punct,  // one punctuation character (of any length in bytes), "..." or "?."
  Other,  // numbers, regular-expression literals, pieces of template literals
};

struct Token {
  TokenKind kind = TokenKind::Other;
  // The identifier as written, the string's value after escapes, the punctuation; empty for kOther.
  std::string text;
  // Byte offsets into the script: first byte, and just after the last byte.
  std::size_t start = 0;
  std::size_t end = 0;
  // The curly-brace depth before the token's own effect on it (a "{" has the depth outside it, its
  // matching "}" the depth inside it). A template substitution does not add to it.
  std::uint32_t depth = 0;
  // 1 plus the number of line feeds before the token's first byte.
  std::uint32_t line = 1;

  bool is_punct(std::string_view punct) const { return kind == TokenKind::Punct && text == punct; }
  bool is_ident(std::string_view ident) const { return kind == TokenKind::Ident && text == ident; }

  friend bool operator==(const Token&, const Token&) = default;
};

// How the tokenizer reads a script.
enum class TokenizeMode : std::uint8_t {
  // For the module statement scanner: every unfinished construct is an error (below).
  ModuleScan,
  // For the script check. A string, regular expression or block comment that the end of the text
  // cuts short ends there quietly (a string's final lone backslash is kept as a backslash); only
  // a line feed inside a string or regular expression, and an unfinished template literal, are
  // errors, each at the line where it is found. A string decodes only the escapes \n and \t (any
  // other escaped character stands for itself, so \r is "r"); "..." is three "." tokens; and
  // a slash after `default` is a division.
  ScriptCheck,
};

// The tokens of `text` in text order, or one `ModuleError::Syntax` carrying `origin`:
// "unterminated string", "unterminated template literal", "unterminated regular expression" or
// "unterminated block comment", with the line the construct began on (for a string cut by a line
// feed, that line feed's line; for a block comment, the text's last line).
// (In `TokenizeMode::ScriptCheck` only the cases that mode keeps are errors.)
Result<std::vector<Token>, ModuleError> tokenize_script(std::string_view text,
                                                        const std::optional<ScriptOrigin>& origin,
                                                        TokenizeMode mode = TokenizeMode::ModuleScan);

}  // namespace tav::spec::js_module
