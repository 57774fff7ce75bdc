/*
 * Checks that a text is a well-formed and well-typed Prometheus query, without evaluating it or
 * keeping a syntax tree. The entry point tests size and encoding, then runs a recursive-descent
 * parser that reduces each subexpression to a small node holding its kind, type and start.
 * Enclosing expressions judge their operands from these nodes, so grammar and types are checked in
 * a single pass. The lexer's position is the parser's only mutable state: a token is peeked in the
 * mode its place calls for and must be advanced past before the next one can be seen. The first
 * fault ends the run and travels up as a byte offset with a message, which becomes a line and
 * column at the end.
 */
#include "spec/promql/promql.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "spec/promql/functions.h"
#include "spec/promql/lexer.h"

namespace tav::spec {
namespace promql {
namespace {

// The first fault of a text: where it was found (a byte offset) and what it is.
struct Fault {
  // Kept as a byte offset while parsing; place_of turns it into a line and column only once a
  // fault is reported.
  std::size_t position = 0;
  std::string message;
};

// Parser methods return this, so a fault passes unchanged through the enclosing calls up to
// check_promql.
template <typename T>
using Parsed = Result<T, Fault>;

// The form of an expression, which matters where the type is not enough: `(a)` and `a` are both
// instant vectors, but only the bare selector may take `[5m]` or `offset`. Later checks compare
// against Number, VectorSelector, MatrixSelector and Subquery; the other kinds simply fail those
// tests.
enum class NodeKind {
  Number,
  String,
  VectorSelector,
  MatrixSelector,
  Subquery,
  Call,
  Aggregation,
  Binary,
  Unary,
  Paren
};

// What the checks of enclosing expressions need to know of a parsed expression.
struct Node {
  NodeKind kind = NodeKind::Number;
  ValueType type = ValueType::Scalar;
  // Byte offset where the expression starts, used to place faults about its type. A binary
  // expression takes it from its left operand, a parenthesised one from its "(".
  std::size_t begin = 0;
  // Both flags belong to this node alone. A range or subquery built on top starts with them
  // cleared, so `a[5m] offset 1m` is accepted, and so is `a offset 1m [5m:] offset 2m`.
  bool has_offset = false;
  bool has_at = false;
};

enum class BinaryOp {
  Or,
  And,
  Unless,
  Equal,
  NotEqual,
  LessEqual,
  Less,
  GreaterEqual,
  Greater,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Atan2,
  Pow
};

// Shared by the table below and parse_unary, which must agree on it for a sign to bind more weakly
// than `^`.
constexpr int kPowPrecedence = 6;

// Binding strength, higher binds tighter. parse_expression relies on the order of the levels and
// on 0 lying below them all, so that a minimum of 0 admits every operator.
int precedence(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or:
      return 1;
    case BinaryOp::And:
    case BinaryOp::Unless:
      return 2;
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::LessEqual:
    case BinaryOp::Less:
    case BinaryOp::GreaterEqual:
    case BinaryOp::Greater:
      return 3;
    case BinaryOp::Add:
    case BinaryOp::Sub:
      return 4;
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod:
    case BinaryOp::Atan2:
      return 5;
    case BinaryOp::Pow:
      return kPowPrecedence;
  }
  return 0;
}

// Recognises comparisons by their level, so no other kind of operator may be given level 3.
bool is_comparison(BinaryOp op) { return precedence(op) == 3; }
bool is_set_operator(BinaryOp op) {
  return op == BinaryOp::And || op == BinaryOp::Or || op == BinaryOp::Unless;
}

// No value means that the token cannot continue a binary expression, which is how parse_expression
// finds the end of its operand. Keyword tokens hold lower-case text, so exact comparison also
// covers `AND` or `Unless`.
std::optional<BinaryOp> binary_op_of(const Token& token) {
  switch (token.kind) {
    case TokenKind::Add:
      return BinaryOp::Add;
    case TokenKind::Sub:
      return BinaryOp::Sub;
    case TokenKind::Mul:
      return BinaryOp::Mul;
    case TokenKind::Div:
      return BinaryOp::Div;
    case TokenKind::Mod:
      return BinaryOp::Mod;
    case TokenKind::Pow:
      return BinaryOp::Pow;
    case TokenKind::Equal:
      return BinaryOp::Equal;
    case TokenKind::NotEqual:
      return BinaryOp::NotEqual;
    case TokenKind::LessEqual:
      return BinaryOp::LessEqual;
    case TokenKind::Less:
      return BinaryOp::Less;
    case TokenKind::GreaterEqual:
      return BinaryOp::GreaterEqual;
    case TokenKind::Greater:
      return BinaryOp::Greater;
    case TokenKind::Keyword:
      if (token.text == "or") return BinaryOp::Or;
      if (token.text == "and") return BinaryOp::And;
      if (token.text == "unless") return BinaryOp::Unless;
      if (token.text == "atan2") return BinaryOp::Atan2;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Set by `group_left` (ManyToOne) and `group_right` (OneToMany); without either it stays OneToOne.
enum class Cardinality { OneToOne, ManyToOne, OneToMany };

// The defaults describe an operator without modifiers, which looks the same here as one followed
// by `ignoring ()`.
struct BinaryModifiers {
  bool return_bool = false;
  bool on = false;                    // `on` rather than `ignoring`
  std::vector<std::string> matching;  // the labels of `on` or `ignoring`
  Cardinality cardinality = Cardinality::OneToOne;
  std::vector<std::string> include;  // the labels of `group_left` or `group_right`
};

bool is_keyword(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::Keyword && token.text == keyword;
}

// Whether `text` is `word` (lower case) in any mix of cases, as Prometheus matches its keywords.
bool is_ascii_word(std::string_view text, std::string_view word) {
  // Equal lengths are needed before the loop, which indexes `word` with positions of `text`.
  if (text.size() != word.size()) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    // Folds only A to Z, so the result does not depend on the locale and bytes of multi-byte
    // characters compare as they are.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[index]) return false;
  }
  return true;
}

// The expressions that may carry `offset` or `@`. A parenthesised selector has kind Paren and is
// not among them.
bool is_selector_or_subquery(const Node& node) {
  return node.kind == NodeKind::VectorSelector || node.kind == NodeKind::MatrixSelector ||
         node.kind == NodeKind::Subquery;
}

// A duration as Prometheus writes it: pieces of digits and a unit, the units in the order y, w,
// d, h, m, s, ms and each at most once. Yields milliseconds, or nothing when the text is no such
// duration or its value leaves the 64-bit range.
std::optional<std::int64_t> duration_milliseconds(std::string_view text) {
  struct Unit {
    std::string_view name;
    std::int64_t milliseconds;
  };
  // The order is part of the grammar: the index of a unit is compared with next_unit to enforce
  // descending units. A new unit must be inserted by size.
  static constexpr Unit kUnits[] = {
      {"y", 365LL * 24 * 3600 * 1000},
      {"w", 7LL * 24 * 3600 * 1000},
      {"d", 24LL * 3600 * 1000},
      {"h", 3600LL * 1000},
      {"m", 60LL * 1000},
      {"s", 1000},
      {"ms", 1},
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  std::size_t next_unit = 0;
  std::size_t position = 0;
  // Each round reads one piece. "1h30m" gives 1 * 3600000, then 30 * 60000, in total 5400000.
  while (position < text.size()) {
    const std::size_t digits_begin = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
    // A unit without digits in front, as in "h" or "1hm", is no duration.
    if (position == digits_begin) return std::nullopt;
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data() + digits_begin, text.data() + position, count);
    // Only digits are passed in, so the error left to catch is a count too large for 64 bits.
    if (error != std::errc()) return std::nullopt;
    // "ms" before "m": the longer unit wins where both fit.
    std::size_t unit = std::size(kUnits);
    // For "5ms" the scan meets "ms" first and the length test keeps the later match of "m" from
    // replacing it, so the result does not hinge on the scan direction.
    for (std::size_t index = std::size(kUnits); index-- > 0;) {
      if (text.substr(position).starts_with(kUnits[index].name) &&
          (unit == std::size(kUnits) || kUnits[index].name.size() > kUnits[unit].name.size())) {
        unit = index;
      }
    }
    // Rejects digits without a known unit, as well as units repeated or out of order: after "1m"
    // next_unit is 5, so a following "1m" (index 4) or "1h" (index 3) fails.
    if (unit == std::size(kUnits) || unit < next_unit) return std::nullopt;
    position += kUnits[unit].name.size();
    next_unit = unit + 1;
    // Divides before multiplying, because signed overflow is undefined. The largest count of years
    // that passes is 292471208.
    if (count > kMax / kUnits[unit].milliseconds) return std::nullopt;
    const std::int64_t piece = count * kUnits[unit].milliseconds;
    // The same precaution for the sum; `kMax - piece` cannot overflow since piece is never
    // negative.
    if (total > kMax - piece) return std::nullopt;
    total += piece;
  }
  // The loop does not run for an empty text, which would otherwise count as a duration of zero.
  if (text.empty()) return std::nullopt;
  return total;
}

// The value of a number token: decimal (fraction and exponent allowed), hexadecimal integers,
// Inf and NaN in any case.
std::optional<double> number_value(std::string_view text) {
  if (is_ascii_word(text, "inf")) return std::numeric_limits<double>::infinity();
  if (is_ascii_word(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // A bare "0x" is too short for this branch; the decimal conversion then stops at the "x" and
  // yields nothing.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    // Requires the whole text to be consumed, so trailing characters make the number invalid.
    // Hexadecimal values beyond the signed 64-bit range fail as well.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<double>(value);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Exponents are accepted, so "1e3" is 1000, while a value outside the range of a double, such as
  // "1e400", yields nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class Parser {
 public:
  // The lexer keeps a view of the input, so the text must outlive the parser.
  explicit Parser(std::string_view input) : lexer_(input) {}

  Parsed<void> parse() {
    TAV_TRY(const Token first, peek(LexMode::Expression));
    // Reached for a text that is empty or holds nothing but white space and comments.
    if (first.kind == TokenKind::End) return fail(first.begin, "no expression found");
    TAV_TRY(parse_expression(0, 0));
    // parse_expression stops at the first token it cannot use and does not treat it as a fault, so
    // anything left over must be caught here. In `a b` the second word is reported.
    TAV_TRY(const Token last, peek(LexMode::Expression));
    if (last.kind == TokenKind::RightParen)
      return fail(last.begin, "unexpected \")\" without a matching \"(\"");
    if (last.kind != TokenKind::End) return unexpected(last, "");
    return ok();
  }

 private:
  static Fault fail(std::size_t position, std::string message) { return Fault{position, std::move(message)}; }

  // Builds "unexpected X in W, expected E"; an empty `where` or `expected` drops its part of the
  // message.
  static Fault unexpected(const Token& token, std::string_view where, std::string_view expected = {}) {
    std::string message = fmt::format("unexpected {}", describe_token(token));
    if (!where.empty()) message += fmt::format(" in {}", where);
    if (!expected.empty()) message += fmt::format(", expected {}", expected);
    return fail(token.begin, std::move(message));
  }

  // The parser's only way to look at a token. Lexer errors become faults here, so callers need not
  // handle TokenKind::Error. Peeking again without advancing returns the same place, possibly read
  // in another mode.
  Parsed<Token> peek(LexMode mode) const {
    Token token = lexer_.peek(mode);
    if (token.kind == TokenKind::Error) return fail(token.begin, std::move(token.text));
    return token;
  }

  // The text of `token` exactly as written (keywords are held in lower case).
  std::string written(const Token& token) const {
    return std::string(lexer_.input().substr(token.begin, token.end - token.begin));
  }

  // Consumes the token only when its kind matches.
  Parsed<Token> expect(LexMode mode, TokenKind kind, std::string_view where, std::string_view expected) {
    TAV_TRY(Token token, peek(mode));
    if (token.kind != kind) return unexpected(token, where, expected);
    lexer_.advance(token);
    return token;
  }

  // Precedence climbing: reads an operand, then absorbs operators of at least min_precedence. In
  // `a + b * c` the right side of `+` is parsed with minimum 5, so it takes `* c` with it; in `a -
  // b - c` that minimum stops at the second `-`, giving (a - b) - c.
  Parsed<Node> parse_expression(int min_precedence, std::size_t depth) {
    // Bounds the recursion, and with it the stack. A chain such as `a + b + c` is handled by the
    // loop below and stays at one depth, whereas parentheses, signs, call arguments and each `^`
    // in `a^b^c` go a level deeper.
    if (depth > kMaxPromqlDepth) {
      return fail(lexer_.position(), fmt::format("expression nests deeper than {} levels", kMaxPromqlDepth));
    }
    TAV_TRY(Node left, parse_unary(depth));
    while (true) {
      TAV_TRY(const Token token, peek(LexMode::Expression));
      const std::optional<BinaryOp> op = binary_op_of(token);
      if (!op || precedence(*op) < min_precedence) break;
      lexer_.advance(token);
      TAV_TRY(BinaryModifiers modifiers, parse_binary_modifiers());
      // The right operand of `^` may start another `^` at the same level, so 2^3^2 is 2^(3^2).
      // Adding 1 for the other operators makes them group to the left.
      const int next_precedence = *op == BinaryOp::Pow ? precedence(*op) : precedence(*op) + 1;
      TAV_TRY(const Node right, parse_expression(next_precedence, depth + 1));
      // The combined node becomes the left operand of the next operator in the loop.
      TAV_TRY(left, combine_binary(left, *op, token, modifiers, right));
    }
    return left;
  }

  // A sign binds more weakly than `^` and more tightly than every other operator: -a^b is
  // -(a^b), -a*b is (-a)*b.
  Parsed<Node> parse_unary(std::size_t depth) {
    TAV_TRY(const Token token, peek(LexMode::Expression));
    if (token.kind != TokenKind::Add && token.kind != TokenKind::Sub) return parse_postfix(depth);
    lexer_.advance(token);
    // The minimum lets the operand absorb `^` but stop before `*`. Going through parse_expression
    // also admits repeated signs, as in `--a`.
    TAV_TRY(const Node operand, parse_expression(kPowPrecedence, depth + 1));
    // A signed literal remains a number, so a further sign in front of it is treated alike. The
    // new node starts at the sign.
    if (operand.kind == NodeKind::Number) return Node{NodeKind::Number, ValueType::Scalar, token.begin};
    if (operand.type != ValueType::Scalar && operand.type != ValueType::Vector) {
      return fail(token.begin,
                  "unary expression only allowed on expressions of type scalar or instant vector");
    }
    return Node{NodeKind::Unary, operand.type, token.begin};
  }

  // Applies `[…]`, `offset` and `@` to a primary expression in the order written. They bind more
  // tightly than a sign or binary operator: `-a offset 5m` is -(a offset 5m), and `-a[5m]` is
  // refused because the sign meets a range vector.
  Parsed<Node> parse_postfix(std::size_t depth) {
    TAV_TRY(Node node, parse_primary(depth));
    while (true) {
      TAV_TRY(const Token token, peek(LexMode::Expression));
      if (token.kind == TokenKind::LeftBracket) {
        lexer_.advance(token);
        // Replaces the node, while the two modifiers below only set a flag on it.
        TAV_TRY(node, parse_range_or_subquery(node));
      } else if (is_keyword(token, "offset")) {
        lexer_.advance(token);
        TAV_TRY(parse_offset(node));
      } else if (token.kind == TokenKind::At) {
        lexer_.advance(token);
        TAV_TRY(parse_at(node));
      } else {
        return node;
      }
    }
  }

  Parsed<Node> parse_primary(std::size_t depth) {
    TAV_TRY(const Token token, peek(LexMode::Expression));
    switch (token.kind) {
      case TokenKind::Number:
        lexer_.advance(token);
        if (!number_value(token.text))
          return fail(token.begin, fmt::format("invalid number {}", text::quoted(token.text)));
        return Node{NodeKind::Number, ValueType::Scalar, token.begin};
      case TokenKind::String:
        lexer_.advance(token);
        return Node{NodeKind::String, ValueType::String, token.begin};
      case TokenKind::LeftParen: {
        lexer_.advance(token);
        TAV_TRY(const Node inner, parse_expression(0, depth + 1));
        TAV_TRY(const Token close, peek(LexMode::Expression));
        // Blames the opening parenthesis, since the end of the text would say little about which
        // one was left open.
        if (close.kind == TokenKind::End) return fail(token.begin, "unclosed \"(\"");
        if (close.kind != TokenKind::RightParen) return unexpected(close, "parentheses", "\")\"");
        lexer_.advance(close);
        // Keeps the type but not the kind or the modifier flags, so `(a)[5m]` is refused while
        // `(a)[5m:]` is allowed.
        return Node{NodeKind::Paren, inner.type, token.begin};
      }
      case TokenKind::LeftBrace:
        return parse_vector_selector(std::nullopt, token.begin);
      case TokenKind::Identifier: {
        lexer_.advance(token);
        // An identifier is a function call only when "(" follows, with or without white space
        // between. The "(" is peeked, not consumed, because parse_arguments expects to read it.
        TAV_TRY(const Token next, peek(LexMode::Expression));
        if (next.kind == TokenKind::LeftParen) return parse_call(token, depth);
        return parse_vector_selector(token.text, token.begin);
      }
      case TokenKind::MetricIdentifier:
        lexer_.advance(token);
        return parse_vector_selector(token.text, token.begin);
      case TokenKind::Keyword:
        // The keyword is still unread here; parse_aggregation advances past it itself.
        if (is_aggregation(token.text)) return parse_aggregation(token, depth);
        return unexpected(token, "");
      default:
        return unexpected(token, "");
    }
  }

  // `{a="b", c=~"d"}` after an optional metric name.
  Parsed<Node> parse_vector_selector(std::optional<std::string> name, std::size_t begin) {
    // A metric name counts as a matcher that cannot match the empty string, so `up{a=""}` is fine
    // although `{a=""}` is not.
    bool has_non_empty_matcher = name.has_value();
    TAV_TRY(const Token open, peek(LexMode::Expression));
    if (open.kind == TokenKind::LeftBrace) {
      lexer_.advance(open);
      while (true) {
        // From here to the closing brace tokens must be read in Braces mode, where `=` and `=~`
        // exist. Testing for "}" at the top of the loop allows both `{}` after a name and a
        // trailing comma.
        TAV_TRY(const Token label, peek(LexMode::Braces));
        if (label.kind == TokenKind::RightBrace) {
          lexer_.advance(label);
          break;
        }
        if (label.kind == TokenKind::End) return fail(open.begin, "unclosed \"{\"");
        if (label.kind != TokenKind::Identifier)
          return unexpected(label, "label matching", "label name or \"}\"");
        lexer_.advance(label);
        TAV_TRY(const Token op, peek(LexMode::Braces));
        if (op.kind != TokenKind::Assign && op.kind != TokenKind::NotEqual &&
            op.kind != TokenKind::RegexMatch && op.kind != TokenKind::RegexNoMatch) {
          return unexpected(op, "label matching", "\"=\", \"!=\", \"=~\" or \"!~\"");
        }
        lexer_.advance(op);
        TAV_TRY(const Token value, expect(LexMode::Braces, TokenKind::String, "label matching", "string"));
        // Runs for every matcher, even when an earlier one already satisfies the rule, because it
        // also validates the regular expression.
        TAV_TRY(const bool matches_empty, matcher_matches_empty(op, value));
        has_non_empty_matcher = has_non_empty_matcher || !matches_empty;
        // Tested after the value is read so that the message can quote both names. Without a name
        // in front, `{__name__="up"}` is an ordinary matcher.
        if (name && label.text == "__name__") {
          return fail(label.begin, fmt::format("metric name must not be set twice: {} or {}",
                                               text::quoted(*name), text::quoted(value.text)));
        }
        TAV_TRY(const Token separator, peek(LexMode::Braces));
        if (separator.kind == TokenKind::Comma) {
          lexer_.advance(separator);
          continue;
        }
        if (separator.kind == TokenKind::End) return fail(open.begin, "unclosed \"{\"");
        if (separator.kind != TokenKind::RightBrace)
          return unexpected(separator, "label matching", "\",\" or \"}\"");
        lexer_.advance(separator);
        break;
      }
    }
    // Refuses selectors that every series could satisfy: `{}`, `{a!="b"}` and `{a=~".*"}` fail,
    // while `{a!=""}` and `{a=~".+"}` pass.
    if (!has_non_empty_matcher) {
      return fail(begin, "vector selector must contain at least one non-empty matcher");
    }
    return Node{NodeKind::VectorSelector, ValueType::Vector, begin};
  }

  // Whether a matcher would select series without the label; a regular expression must compile
  // the way Prometheus compiles it, anchored at both ends and with `.` matching line feeds.
  static Parsed<bool> matcher_matches_empty(const Token& op, const Token& value) {
    // A missing label counts as an empty one, so `a=""` matches it and `a!="x"` does too.
    if (op.kind == TokenKind::Assign) return value.text.empty();
    if (op.kind == TokenKind::NotEqual) return !value.text.empty();
    RE2::Options options;
    options.set_log_errors(false);
    // The group keeps the anchors outside the user's alternatives: `a|b` becomes ^(?s:a|b)$
    // instead of ^a or b$.
    const RE2 regex("^(?s:" + value.text + ")$", options);
    if (!regex.ok()) {
      return fail(value.begin,
                  fmt::format("invalid regular expression {}: {}", text::quoted(value.text), regex.error()));
    }
    const bool matches = RE2::FullMatch("", regex);
    return op.kind == TokenKind::RegexMatch ? matches : !matches;
  }

  // Reads the list with its parentheses and leaves number and types of the arguments to the
  // caller. `where` only names the construct in messages.
  Parsed<std::vector<Node>> parse_arguments(std::size_t depth, std::string_view where) {
    TAV_TRY(const Token open, expect(LexMode::Expression, TokenKind::LeftParen, where, "\"(\""));
    std::vector<Node> arguments;
    TAV_TRY(const Token first, peek(LexMode::Expression));
    if (first.kind == TokenKind::RightParen) {
      lexer_.advance(first);
      return arguments;
    }
    while (true) {
      // Parsing restarts at minimum precedence 0, so an argument may be any expression; it ends at
      // the comma or ")" that no operator claims.
      TAV_TRY(Node argument, parse_expression(0, depth + 1));
      arguments.push_back(argument);
      TAV_TRY(const Token separator, peek(LexMode::Expression));
      if (separator.kind == TokenKind::End) return fail(open.begin, "unclosed \"(\"");
      if (separator.kind == TokenKind::RightParen) {
        lexer_.advance(separator);
        return arguments;
      }
      if (separator.kind != TokenKind::Comma) return unexpected(separator, where, "\",\" or \")\"");
      lexer_.advance(separator);
      TAV_TRY(const Token after, peek(LexMode::Expression));
      if (after.kind == TokenKind::RightParen) {  // a trailing comma
        lexer_.advance(after);
        return arguments;
      }
    }
  }

  static Parsed<void> expect_type(const Node& node, ValueType expected, std::string_view context) {
    if (node.type == expected) return ok();
    return fail(node.begin, fmt::format("expected type {} in {}, got {}", value_type_name(expected), context,
                                        value_type_name(node.type)));
  }

  // Expects the name to be consumed and "(" to be next. The number of arguments is checked before
  // their types.
  Parsed<Node> parse_call(const Token& name, std::size_t depth) {
    const FunctionSignature* function = find_function(name.text);
    if (function == nullptr)
      return fail(name.begin, fmt::format("unknown function {}", text::quoted(name.text)));
    TAV_TRY(const std::vector<Node> arguments, parse_arguments(depth, "call"));
    const std::size_t declared = function->arguments.size();
    const std::size_t given = arguments.size();
    // A variadic value of 0 demands exactly the declared arguments. Otherwise the last declared
    // one may be left out, and a positive value caps the total at declared - 1 + variadic: with 2
    // declared and a value of 1, one or two are accepted. A negative value sets no upper limit.
    if (function->variadic == 0 && given != declared) {
      return fail(name.begin, fmt::format("expected {} argument(s) in call to {}, got {}", declared,
                                          text::quoted(name.text), given));
    }
    // Written as `given + 1` because `declared - 1` would wrap around for an unsigned zero.
    if (function->variadic != 0 && given + 1 < declared) {
      return fail(name.begin, fmt::format("expected at least {} argument(s) in call to {}, got {}",
                                          declared - 1, text::quoted(name.text), given));
    }
    if (function->variadic > 0 && given > declared - 1 + static_cast<std::size_t>(function->variadic)) {
      return fail(name.begin, fmt::format("expected at most {} argument(s) in call to {}, got {}",
                                          declared - 1 + static_cast<std::size_t>(function->variadic),
                                          text::quoted(name.text), given));
    }
    const std::string context = fmt::format("call to function {}", text::quoted(name.text));
    for (std::size_t index = 0; index < given; ++index) {
      // Arguments beyond the declared ones take the type of the last declared one. A signature
      // that accepts arguments must therefore declare at least one.
      const char letter = function->arguments[std::min(index, declared - 1)];
      TAV_TRY(expect_type(arguments[index], argument_type(letter), context));
    }
    return Node{NodeKind::Call, function->result, name.begin};
  }

  // `sum by (a) (x)`, `sum (x) by (a)`, `topk(3, x)`.
  Parsed<Node> parse_aggregation(const Token& op, std::size_t depth) {
    lexer_.advance(op);
    TAV_TRY(const Token next, peek(LexMode::Expression));
    // Grouping is read on one side only. After `sum by (a) (x)` a second `by` is left unread and
    // reported as unexpected by whoever reads on.
    const bool grouping_first = is_keyword(next, "by") || is_keyword(next, "without");
    if (grouping_first) {
      lexer_.advance(next);
      // The labels are checked for syntax and then dropped, since the result is an instant vector
      // whatever they are.
      TAV_TRY(parse_grouping_labels());
    } else if (next.kind != TokenKind::LeftParen) {
      return unexpected(next, "aggregation", "\"(\", \"by\" or \"without\"");
    }
    TAV_TRY(const std::vector<Node> arguments, parse_arguments(depth, "aggregation"));
    if (!grouping_first) {
      TAV_TRY(const Token after, peek(LexMode::Expression));
      if (is_keyword(after, "by") || is_keyword(after, "without")) {
        lexer_.advance(after);
        TAV_TRY(parse_grouping_labels());
      }
    }
    // Must precede the use of front() and back() below, and gives the empty list a message of its
    // own.
    if (arguments.empty()) return fail(op.begin, "no arguments for aggregate expression provided");
    const std::optional<ValueType> parameter = aggregation_parameter(op.text);
    // An aggregation with a parameter takes it first and the vector last; the others take just the
    // vector.
    const std::size_t wanted = parameter ? 2 : 1;
    if (arguments.size() != wanted) {
      return fail(op.begin,
                  fmt::format("wrong number of arguments for aggregate expression provided, expected "
                              "{}, got {}",
                              wanted, arguments.size()));
    }
    if (parameter) {
      TAV_TRY(expect_type(arguments.front(), *parameter, "aggregation parameter"));
    }
    TAV_TRY(expect_type(arguments.back(), ValueType::Vector, "aggregation expression"));
    return Node{NodeKind::Aggregation, ValueType::Vector, op.begin};
  }

  // `(a, b)`, possibly empty, a trailing comma allowed; keywords are label names here.
  Parsed<std::vector<std::string>> parse_grouping_labels() {
    TAV_TRY(const Token open, expect(LexMode::Expression, TokenKind::LeftParen, "grouping", "\"(\""));
    std::vector<std::string> labels;
    while (true) {
      TAV_TRY(const Token label, peek(LexMode::Expression));
      if (label.kind == TokenKind::RightParen) {
        lexer_.advance(label);
        return labels;
      }
      if (label.kind == TokenKind::End) return fail(open.begin, "unclosed \"(\"");
      if (label.kind != TokenKind::Identifier && label.kind != TokenKind::Keyword) {
        return unexpected(label, "grouping", "label name");
      }
      lexer_.advance(label);
      // Label names are case-sensitive while keyword tokens are lowered, so the source text is
      // used: `by (Sum)` names the label "Sum", not "sum".
      labels.push_back(written(label));
      TAV_TRY(const Token separator, peek(LexMode::Expression));
      if (separator.kind == TokenKind::Comma) {
        lexer_.advance(separator);
        continue;
      }
      if (separator.kind == TokenKind::End) return fail(open.begin, "unclosed \"(\"");
      if (separator.kind != TokenKind::RightParen) return unexpected(separator, "grouping", "\",\" or \")\"");
      lexer_.advance(separator);
      return labels;
    }
  }

  // `bool`, then `on (…)` or `ignoring (…)`, then `group_left` or `group_right` with an optional
  // label list: a "(" right after a group modifier always opens its labels.
  Parsed<BinaryModifiers> parse_binary_modifiers() {
    // Each part is looked for only after the one before it, so the order is fixed. A `group_left`
    // without `on` or `ignoring` stays unread and fails when the right operand is parsed.
    BinaryModifiers modifiers;
    TAV_TRY(Token token, peek(LexMode::Expression));
    if (is_keyword(token, "bool")) {
      lexer_.advance(token);
      modifiers.return_bool = true;
      TAV_TRY(token, peek(LexMode::Expression));
    }
    if (!is_keyword(token, "on") && !is_keyword(token, "ignoring")) return modifiers;
    lexer_.advance(token);
    modifiers.on = token.text == "on";
    TAV_TRY(modifiers.matching, parse_grouping_labels());
    TAV_TRY(token, peek(LexMode::Expression));
    if (!is_keyword(token, "group_left") && !is_keyword(token, "group_right")) return modifiers;
    lexer_.advance(token);
    modifiers.cardinality = token.text == "group_left" ? Cardinality::ManyToOne : Cardinality::OneToMany;
    TAV_TRY(token, peek(LexMode::Expression));
    if (token.kind == TokenKind::LeftParen) {
      TAV_TRY(modifiers.include, parse_grouping_labels());
    }
    return modifiers;
  }

  // Checks one operator against its operands and yields the type of the result. The order of the
  // checks decides which fault is reported when several apply.
  static Parsed<Node> combine_binary(const Node& left, BinaryOp op, const Token& op_token,
                                     const BinaryModifiers& modifiers, const Node& right) {
    const std::string op_name = text::quoted(op_token.text);
    if (modifiers.return_bool && !is_comparison(op)) {
      return fail(op_token.begin, "bool modifier can only be used on comparison operators");
    }
    // `1 == 2` is refused and `1 == bool 2` accepted; with a vector on either side `bool` is
    // optional.
    if (is_comparison(op) && !modifiers.return_bool && left.type == ValueType::Scalar &&
        right.type == ValueType::Scalar) {
      return fail(op_token.begin, "comparisons between scalars must use bool modifier");
    }
    // Applies to `on` alone: `ignoring (x) group_left (x)` passes this test.
    if (modifiers.on) {
      for (const std::string& label : modifiers.matching) {
        if (std::find(modifiers.include.begin(), modifiers.include.end(), label) != modifiers.include.end()) {
          return fail(op_token.begin, fmt::format("label {} must not occur in on and group clause at once",
                                                  text::quoted(label)));
        }
      }
    }
    // Rules out strings and range vectors, so the code below has only scalars and instant vectors
    // to tell apart.
    for (const Node* side : {&left, &right}) {
      if (side->type != ValueType::Scalar && side->type != ValueType::Vector) {
        return fail(side->begin, "binary expression must contain only scalar and instant vector types");
      }
    }
    const bool both_vectors = left.type == ValueType::Vector && right.type == ValueType::Vector;
    if (!both_vectors && !modifiers.matching.empty()) {
      return fail(op_token.begin, "vector matching only allowed between instant vectors");
    }
    if (both_vectors && is_set_operator(op) && modifiers.cardinality != Cardinality::OneToOne) {
      return fail(op_token.begin, fmt::format("no grouping allowed for {} operation", op_name));
    }
    if (!both_vectors && is_set_operator(op)) {
      return fail(op_token.begin,
                  fmt::format("set operator {} not allowed in binary scalar expression", op_name));
    }
    // One vector operand is enough to make the result a vector: `a + 1` is a vector, `1 + 2` a
    // scalar.
    const ValueType type = (left.type == ValueType::Vector || right.type == ValueType::Vector)
                               ? ValueType::Vector
                               : ValueType::Scalar;
    return Node{NodeKind::Binary, type, left.begin};
  }

  // A duration above zero: Prometheus's duration text, or a number of seconds.
  Parsed<void> parse_duration_token(const Token& token, std::string_view where) {
    // `token` must be the one just peeked, in whichever mode the caller uses; it is consumed only
    // when valid. The lexer's Duration tokens are not taken on trust: order of units and overflow
    // are checked here.
    if (token.kind == TokenKind::Duration) {
      const std::optional<std::int64_t> milliseconds = duration_milliseconds(token.text);
      if (!milliseconds)
        return fail(token.begin, fmt::format("invalid duration {}", text::quoted(token.text)));
      if (*milliseconds == 0) return fail(token.begin, "duration must be greater than 0");
      lexer_.advance(token);
      return ok();
    }
    if (token.kind == TokenKind::Number) {
      const std::optional<double> seconds = number_value(token.text);
      // Excludes Inf and NaN before the comparisons below, which NaN would slip through.
      if (!seconds || !std::isfinite(*seconds)) {
        return fail(token.begin, fmt::format("invalid duration {}", text::quoted(token.text)));
      }
      if (*seconds <= 0) return fail(token.begin, "duration must be greater than 0");
      // The largest 64-bit integer rounds up to 2^63 as a double, so equality already means out of
      // range and `>=` is required.
      if (*seconds * 1000 >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return fail(token.begin, fmt::format("duration {} out of range", text::quoted(token.text)));
      }
      lexer_.advance(token);
      return ok();
    }
    return unexpected(token, where, "duration");
  }

  // After "[": `5m]` (a range), `5m:]` or `5m:1m]` (a subquery).
  Parsed<Node> parse_range_or_subquery(const Node& node) {
    // "[" is a single byte that has just been consumed, so it lies right before the current
    // position.
    const std::size_t open = lexer_.position() - 1;
    TAV_TRY(const Token range, peek(LexMode::Brackets));
    if (range.kind == TokenKind::End) return fail(open, "unclosed \"[\"");
    TAV_TRY(parse_duration_token(range, "range"));
    TAV_TRY(Token token, peek(LexMode::Brackets));
    if (token.kind == TokenKind::RightBracket) {
      lexer_.advance(token);
      // A plain range needs a bare selector by kind, whereas a subquery further down needs only
      // the instant vector type, so `rate(a[5m])[1h:]` is allowed and `rate(a[5m])[1h]` is not.
      if (node.kind != NodeKind::VectorSelector)
        return fail(open, "ranges only allowed for vector selectors");
      // Modifiers belong after the range: `a[5m] offset 1m` is valid, `a offset 1m [5m]` is not.
      if (node.has_offset) return fail(open, "no offset modifiers allowed before range");
      if (node.has_at) return fail(open, "no @ modifiers allowed before range");
      return Node{NodeKind::MatrixSelector, ValueType::Matrix, node.begin};
    }
    if (token.kind == TokenKind::End) return fail(open, "unclosed \"[\"");
    if (token.kind != TokenKind::Colon) return unexpected(token, "range", "\":\" or \"]\"");
    lexer_.advance(token);
    TAV_TRY(token, peek(LexMode::Brackets));
    // The step may be left out, as in `[5m:]`, in which case the token is already the closing
    // bracket.
    if (token.kind != TokenKind::RightBracket) {
      if (token.kind == TokenKind::End) return fail(open, "unclosed \"[\"");
      TAV_TRY(parse_duration_token(token, "subquery step"));
      TAV_TRY(token, peek(LexMode::Brackets));
      if (token.kind == TokenKind::End) return fail(open, "unclosed \"[\"");
      if (token.kind != TokenKind::RightBracket) return unexpected(token, "subquery", "\"]\"");
    }
    lexer_.advance(token);
    if (node.type != ValueType::Vector) {
      return fail(open, fmt::format("subquery is only allowed on instant vector, got {}",
                                    value_type_name(node.type)));
    }
    return Node{NodeKind::Subquery, ValueType::Matrix, node.begin};
  }

  // After "offset": an optional "-" and a duration.
  Parsed<void> parse_offset(Node& node) {
    const std::size_t keyword = lexer_.position();
    TAV_TRY(Token token, peek(LexMode::Expression));
    // The minus is a token of its own, so the duration behind it must still be above zero: `offset
    // -5m` passes and `offset -0s` fails.
    if (token.kind == TokenKind::Sub) {
      lexer_.advance(token);
      TAV_TRY(token, peek(LexMode::Expression));
    }
    TAV_TRY(parse_duration_token(token, "offset"));
    if (!is_selector_or_subquery(node)) {
      return fail(keyword,
                  "offset modifier must be preceded by an instant vector selector or range vector "
                  "selector or a subquery");
    }
    if (node.has_offset) return fail(keyword, "offset may not be set multiple times");
    // Written to the caller's node, where a following `[5m]` or second `offset` in parse_postfix
    // will find it.
    node.has_offset = true;
    return ok();
  }

  // After "@": a Unix time in seconds (signed), or start() or end().
  Parsed<void> parse_at(Node& node) {
    // "@" is one byte and already consumed, so this is its own offset.
    const std::size_t at = lexer_.position() - 1;
    TAV_TRY(Token token, peek(LexMode::Expression));
    // start and end are ordinary identifiers to the lexer, not keywords, so their case is ignored
    // by this comparison. The parentheses must be present and empty.
    if (token.kind == TokenKind::Identifier &&
        (is_ascii_word(token.text, "start") || is_ascii_word(token.text, "end"))) {
      lexer_.advance(token);
      TAV_TRY(expect(LexMode::Expression, TokenKind::LeftParen, "@ modifier", "\"(\""));
      TAV_TRY(expect(LexMode::Expression, TokenKind::RightParen, "@ modifier", "\")\""));
    } else {
      if (token.kind == TokenKind::Add || token.kind == TokenKind::Sub) {
        lexer_.advance(token);
        TAV_TRY(token, peek(LexMode::Expression));
      }
      if (token.kind != TokenKind::Number)
        return unexpected(token, "@ modifier", "timestamp, start() or end()");
      lexer_.advance(token);
      const std::optional<double> seconds = number_value(token.text);
      constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max());
      // The time must fit in 64 bits as milliseconds. The sign was consumed separately, and the
      // limit is the same in both directions. Unlike a duration, a time of zero is accepted.
      if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds * 1000) >= kLimit) {
        return fail(token.begin, "timestamp out of bounds for @ modifier");
      }
    }
    if (!is_selector_or_subquery(node)) {
      return fail(at,
                  "@ modifier must be preceded by an instant vector selector or range vector selector or a "
                  "subquery");
    }
    if (node.has_at) return fail(at, "@ <timestamp> may not be set multiple times");
    node.has_at = true;
    return ok();
  }

  Lexer lexer_;
};

// "line L, column C" of a byte offset: lines count line feeds, columns count characters.
std::string place_of(std::string_view text, std::size_t position) {
  const std::string_view before = text.substr(0, std::min(position, text.size()));
  std::size_t line = 1;
  std::size_t line_begin = 0;
  for (std::size_t index = 0; index < before.size(); ++index) {
    if (before[index] == '\n') {
      ++line;
      line_begin = index + 1;
    }
  }
  const std::size_t column = text::count_chars(before.substr(line_begin)) + 1;
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace
}  // namespace promql

Result<void> check_promql(std::string_view text) {
  // Size comes first because it is cheap and bounds the work of everything after it.
  if (text.size() > kMaxPromqlBytes) {
    return make_error("expression of {} bytes, the limit is {}", text.size(), kMaxPromqlBytes);
  }
  // Must hold before parsing, since columns are later counted in characters of this text.
  if (!text::is_valid_utf8(text)) return make_error("expression is not valid UTF-8");
  promql::Parser parser(text);
  const auto parsed = parser.parse();
  if (!parsed) {
    return make_error("{}: {}", promql::place_of(text, parsed.error().position), parsed.error().message);
  }
  return ok();
}

// The same check with the result turned round: no value means that the text passed, otherwise the
// value is the message with its place.
std::optional<std::string> promql_parse_error(std::string_view text) {
  const Result<void> checked = check_promql(text);
  if (checked) return std::nullopt;
  return checked.error().text();
}

}  // namespace tav::spec
