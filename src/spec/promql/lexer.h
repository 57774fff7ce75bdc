// Tokens of the Prometheus query language, read on demand by the expression checker.
//
// The checker asks for the next token in the mode that its grammar position calls for, because
// the same characters mean different things in different places: inside `{…}` a word is a label
// name and `=~` a matcher; inside `[…]` a colon separates a subquery's range from its step;
// everywhere else a colon may be part of a metric name. Reading a token never consumes it: the
// checker advances past it with `advance`.
//
// Words follow Prometheus: keywords (operators such as `and`, aggregations, modifiers) are matched
// without regard to case, `Inf` and `NaN` in any case are numbers, a word holding a colon is a
// metric name. Quoted strings take Go's escapes (`\n`, `\x41`, `\101`, `\u00e9`, `\U0001F600`,
// the string's own quote) and may not span lines; back-quoted strings are raw and may. A `#`
// starts a comment up to the end of the line, except inside braces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tav::spec::promql {

enum class TokenKind {
  End,
  Error,  // `text` holds the message
  Identifier,
  MetricIdentifier,  // a word with a colon
  Keyword,           // `text` holds the keyword in lower case
  Number,
  Duration,
  String,  // `text` holds the unquoted value
  LeftParen,
  RightParen,
  LeftBrace,
  RightBrace,
  LeftBracket,
  RightBracket,
  Comma,
  Colon,
  At,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  Equal,         // ==
  NotEqual,      // !=
  LessEqual,     // <=
  Less,          // <
  GreaterEqual,  // >=
  Greater,       // >
  Assign,        // =, only inside braces
  RegexMatch,    // =~, only inside braces
  RegexNoMatch,  // !~, only inside braces
};

enum class LexMode {
  Expression,  // operators, words, numbers, strings, brackets
  Braces,      // label matchers: label names, matcher operators, strings, commas
  Brackets,    // ranges: durations, numbers, the subquery colon
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::size_t begin = 0;  // byte offset of the token's first character
  std::size_t end = 0;    // byte offset just past it
  std::string text;       // the token as written; see TokenKind for the exceptions
};

class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}

  // The token that starts at the current position (after white space and comments).
  Token peek(LexMode mode) const;

  // Moves the current position past `token`, which `peek` returned at the current position.
  void advance(const Token& token) { position_ = token.end; }

  std::size_t position() const { return position_; }
  std::string_view input() const { return input_; }

 private:
  std::size_t skip_space(LexMode mode) const;
  Token lex_word(std::size_t begin, LexMode mode) const;
  Token lex_number_or_duration(std::size_t begin) const;
  Token lex_quoted(std::size_t begin) const;
  Token lex_raw(std::size_t begin) const;
  Token lex_operator(std::size_t begin) const;

  std::string_view input_;
  std::size_t position_ = 0;
};

// How a message names a token: `identifier "foo"`, `number "5"`, `"("`, `end of input`.
std::string describe_token(const Token& token);

}  // namespace tav::spec::promql
