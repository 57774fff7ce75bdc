/*
 * Reads PromQL text one token at a time: `peek` skips space, looks at the first character and
 * passes its offset to the matching helper. None of these methods moves `position_`, so the same
 * place can be read again under another mode. A token carries its half-open byte range in the
 * input; its text is the decoded value for a string, lower case for a keyword and the message for
 * an error. Faults come back as error tokens whose range marks the offending part.
 */
#include "spec/promql/lexer.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/core.h>

#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::spec::promql {
namespace {

// Entries must be in lower case, because `lex_word` lowers a word before comparing; "SUM" and
// "sum" thus give the same keyword. "inf" and "nan" are absent because they are taken as numbers
// first.
constexpr std::array<std::string_view, 24> kKeywords = {
    "and",    "or",    "unless",  "atan2",  "sum",      "avg",        "count",        "min",
    "max",    "group", "stddev",  "stdvar", "topk",     "bottomk",    "count_values", "quantile",
    "offset", "by",    "without", "on",     "ignoring", "group_left", "group_right",  "bool",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_alphanumeric(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Changes ASCII letters only, whatever the locale, so bytes of multi-byte characters pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool is_keyword(std::string_view lower) {
  for (const std::string_view keyword : kKeywords) {
    if (keyword == lower) return true;
  }
  return false;
}

std::optional<unsigned> digit_value(char c, unsigned base) {
  unsigned value = 0;
  if (is_digit(c)) {
    value = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  // One routine serves hexadecimal and octal: '8' is a digit in base 16 but gives none in base 8.
  if (value >= base) return std::nullopt;
  return value;
}

Token error_token(std::size_t begin, std::size_t end, std::string message) {
  return Token{TokenKind::Error, begin, end, std::move(message)};
}

// Advances `position` over one run of `accepted` characters.
void accept_run(std::string_view input, std::size_t& position, bool (*accepted)(char)) {
  while (position < input.size() && accepted(input[position])) ++position;
}

// Takes at most one character and returns false at the end of the input without moving, so callers
// can ignore the result for optional parts such as an exponent's sign.
bool accept_one(std::string_view input, std::size_t& position, std::string_view accepted) {
  if (position < input.size() && accepted.find(input[position]) != std::string_view::npos) {
    ++position;
    return true;
  }
  return false;
}

bool is_hex_digit(char c) { return digit_value(c, 16).has_value(); }

}  // namespace

std::size_t Lexer::skip_space(LexMode mode) const {
  std::size_t position = position_;
  while (position < input_.size()) {
    const char c = input_[position];
    if (is_space(c)) {
      // A comment stops before its line feed, which this branch then takes on the next round.
      // Between braces "#" starts no comment; it ends the skipping and becomes an unexpected
      // character.
      ++position;
    } else if (c == '#' && mode != LexMode::Braces) {
      while (position < input_.size() && input_[position] != '\n') ++position;
    } else {
      break;
    }
  }
  return position;
}

Token Lexer::peek(LexMode mode) const {
  const std::size_t begin = skip_space(mode);
  if (begin >= input_.size()) return Token{TokenKind::End, begin, begin, {}};
  const char c = input_[begin];
  // In expression mode a colon can begin a metric name; in the other modes it falls through to
  // `lex_operator` and becomes a token of its own.
  if (is_alpha(c) || (c == ':' && mode == LexMode::Expression)) return lex_word(begin, mode);
  // A dot starts a number only when a digit follows, as in ".5"; a lone dot ends up as an
  // unexpected character.
  if (is_digit(c) || (c == '.' && begin + 1 < input_.size() && is_digit(input_[begin + 1]))) {
    return lex_number_or_duration(begin);
  }
  if (c == '"' || c == '\'') return lex_quoted(begin);
  if (c == '`') return lex_raw(begin);
  return lex_operator(begin);
}

Token Lexer::lex_word(std::size_t begin, LexMode mode) const {
  std::size_t end = begin;
  // Between braces words are label names, so keywords are not singled out ("by" is a plain
  // identifier) and a colon ends the word.
  if (mode == LexMode::Braces) {
    accept_run(input_, end, &is_alphanumeric);
    return Token{TokenKind::Identifier, begin, end, std::string(input_.substr(begin, end - begin))};
  }
  while (end < input_.size() && (is_alphanumeric(input_[end]) || input_[end] == ':')) ++end;
  const std::string_view word = input_.substr(begin, end - begin);
  const std::string lower = lower_ascii(word);
  // Must come before the identifier case, or "Inf" and "NaN" would be taken for metric names. The
  // original spelling is kept.
  if (lower == "inf" || lower == "nan") return Token{TokenKind::Number, begin, end, std::string(word)};
  if (is_keyword(lower)) return Token{TokenKind::Keyword, begin, end, lower};
  // A colon anywhere in the word marks it as a metric name: "job:errors" cannot be a label or
  // function name.
  const TokenKind kind =
      word.find(':') == std::string_view::npos ? TokenKind::Identifier : TokenKind::MetricIdentifier;
  return Token{kind, begin, end, std::string(word)};
}

// A number is digits (or hexadecimal digits after "0x") with an optional fraction and exponent; a
// number directly followed by a unit letter is a duration such as 5m or 1h30m, whose pieces the
// checker judges. Anything else glued to a number is refused here.
Token Lexer::lex_number_or_duration(std::size_t begin) const {
  std::size_t end = begin;
  bool (*digits)(char) = &is_digit;
  // For "0x1F" both steps succeed and the digits become hexadecimal. For "0.5" only the "0" is
  // taken and decimal reading goes on after it.
  if (accept_one(input_, end, "0") && accept_one(input_, end, "xX")) digits = &is_hex_digit;
  accept_run(input_, end, digits);
  if (accept_one(input_, end, ".")) accept_run(input_, end, digits);
  // After "0x" an "e" has already been read as a digit, so "0x1e5" is one hexadecimal number
  // without an exponent.
  if (accept_one(input_, end, "eE")) {
    accept_one(input_, end, "+-");
    accept_run(input_, end, &is_digit);
  }
  if (end >= input_.size() || !is_alphanumeric(input_[end])) {
    return Token{TokenKind::Number, begin, end, std::string(input_.substr(begin, end - begin))};
  }
  // The unit letters; a unit that is no unit ("hs") is caught when the duration is read.
  if (accept_one(input_, end, "smhdwy")) {
    // Lets "ms" through as "m" followed by "s", so "5ms" is a single piece.
    accept_one(input_, end, "s");
    bool well_formed = true;
    while (well_formed && end < input_.size() && is_digit(input_[end])) {
      accept_run(input_, end, &is_digit);
      // Later pieces may not use "y", so years can only come first: "1y2w" passes and "1w2y" does
      // not. A piece without a unit, as in "1h30", makes the whole token an error.
      well_formed = accept_one(input_, end, "smhdw");
      accept_one(input_, end, "s");
    }
    if (well_formed && (end >= input_.size() || !is_alphanumeric(input_[end]))) {
      return Token{TokenKind::Duration, begin, end, std::string(input_.substr(begin, end - begin))};
    }
  }
  while (end < input_.size() && is_alphanumeric(input_[end])) ++end;
  // The range takes in everything glued to the number, so "5mx" is reported whole and not as "5m"
  // followed by a word.
  return error_token(
      begin, end, fmt::format("bad number or duration {}", text::quoted(input_.substr(begin, end - begin))));
}

Token Lexer::lex_quoted(std::size_t begin) const {
  const char quote = input_[begin];
  std::string value;
  std::size_t position = begin + 1;
  while (true) {
    // A quoted string may not span lines; the error range stops before the line feed.
    if (position >= input_.size() || input_[position] == '\n') {
      return error_token(begin, position, "unterminated quoted string");
    }
    const char c = input_[position];
    if (c == quote) break;
    if (c != '\\') {
      value.push_back(c);
      ++position;
      continue;
    }
    const std::size_t escape_begin = position;
    ++position;
    if (position >= input_.size())
      return error_token(escape_begin, position, "escape sequence not terminated");
    const char kind = input_[position];
    ++position;
    unsigned base = 0;
    std::size_t digits = 0;
    std::uint32_t max = 255;
    // Inside this switch `continue` goes on with the next character of the string, for escapes
    // already complete, while `break` leads to the digit loop below, which needs `base`, `digits`
    // and `max` set.
    switch (kind) {
      case 'a':
        value.push_back('\a');
        continue;
      case 'b':
        value.push_back('\b');
        continue;
      case 'f':
        value.push_back('\f');
        continue;
      case 'n':
        value.push_back('\n');
        continue;
      case 'r':
        value.push_back('\r');
        continue;
      case 't':
        value.push_back('\t');
        continue;
      case 'v':
        value.push_back('\v');
        continue;
      case '\\':
        value.push_back('\\');
        continue;
      case 'x':
        base = 16, digits = 2;
        break;
      case 'u':
        base = 16, digits = 4, max = 0x10FFFF;
        break;
      case 'U':
        base = 16, digits = 8, max = 0x10FFFF;
        break;
      default:
        // Only the quote that opened the string can be escaped: \' is valid in a single-quoted
        // string and unknown in a double-quoted one.
        if (kind == quote) {
          value.push_back(quote);
          continue;
        }
        if (kind >= '0' && kind <= '7') {
          base = 8, digits = 3;
          // Stepping back lets the loop read all three octal digits: \101 gives 1*64 + 0*8 + 1 =
          // 65, the letter A.
          --position;  // the first digit is part of the value
          break;
        }
        return error_token(escape_begin, position,
                           fmt::format("unknown escape sequence {}",
                                       text::quoted(input_.substr(escape_begin, position - escape_begin))));
    }
    std::uint32_t code = 0;
    for (std::size_t index = 0; index < digits; ++index, ++position) {
      const auto digit = position < input_.size() ? digit_value(input_[position], base) : std::nullopt;
      // Every digit is required, so the closing quote in "\x4" fails here; the range runs from the
      // backslash up to the character that did not fit.
      if (!digit) return error_token(escape_begin, position, "escape sequence not terminated");
      code = code * base + *digit;
    }
    if (code > max || (code >= 0xD800 && code < 0xE000)) {
      return error_token(escape_begin, position, "escape sequence is an invalid Unicode code point");
    }
    if (max == 255) {
      value.push_back(static_cast<char>(code));  // \x and octal escapes stand for one byte
    } else {
      text::append_utf8(value, static_cast<char32_t>(code));
    }
  }
  // `position` stands on the closing quote; the range includes both quotes, the value neither.
  return Token{TokenKind::String, begin, position + 1, std::move(value)};
}

// A raw string has no escapes and may span lines; the first backtick after the opening one ends
// it.
Token Lexer::lex_raw(std::size_t begin) const {
  const std::size_t close = input_.find('`', begin + 1);
  if (close == std::string_view::npos) return error_token(begin, input_.size(), "unterminated raw string");
  return Token{TokenKind::String, begin, close + 1, std::string(input_.substr(begin + 1, close - begin - 1))};
}

Token Lexer::lex_operator(std::size_t begin) const {
  const char c = input_[begin];
  // At the end of the input the zero character matches no second half, so a final "=" or "<"
  // becomes a one-character token.
  const char next = begin + 1 < input_.size() ? input_[begin + 1] : '\0';
  const auto one = [&](TokenKind kind) { return Token{kind, begin, begin + 1, std::string(1, c)}; };
  const auto two = [&](TokenKind kind) {
    return Token{kind, begin, begin + 2, std::string(input_.substr(begin, 2))};
  };
  switch (c) {
    case '(':
      return one(TokenKind::LeftParen);
    case ')':
      return one(TokenKind::RightParen);
    case '{':
      return one(TokenKind::LeftBrace);
    case '}':
      return one(TokenKind::RightBrace);
    case '[':
      return one(TokenKind::LeftBracket);
    case ']':
      return one(TokenKind::RightBracket);
    case ',':
      return one(TokenKind::Comma);
    case ':':
      return one(TokenKind::Colon);  // a word's colon outside brackets is read with the word
    case '@':
      return one(TokenKind::At);
    case '+':
      return one(TokenKind::Add);
    case '-':
      return one(TokenKind::Sub);
    case '*':
      return one(TokenKind::Mul);
    case '/':
      return one(TokenKind::Div);
    case '%':
      return one(TokenKind::Mod);
    case '^':
      return one(TokenKind::Pow);
    case '=':
      // Two-character operators are tried first; otherwise "==" would split into two assignments.
      if (next == '=') return two(TokenKind::Equal);
      if (next == '~') return two(TokenKind::RegexMatch);
      return one(TokenKind::Assign);
    case '!':
      if (next == '=') return two(TokenKind::NotEqual);
      if (next == '~') return two(TokenKind::RegexNoMatch);
      // A "!" alone is no operator and goes on to the error below.
      break;
    case '<':
      if (next == '=') return two(TokenKind::LessEqual);
      return one(TokenKind::Less);
    case '>':
      if (next == '=') return two(TokenKind::GreaterEqual);
      return one(TokenKind::Greater);
    default:
      break;
  }
  // Decoding the whole character keeps the error's range and quoted text from splitting a
  // multi-byte one.
  const text::DecodedChar decoded = text::decode_char(input_, begin);
  return error_token(
      begin, begin + decoded.length,
      fmt::format("unexpected character {}", text::quoted(input_.substr(begin, decoded.length))));
}

std::string describe_token(const Token& token) {
  switch (token.kind) {
    case TokenKind::End:
      return "end of input";
    case TokenKind::Error:
      // An error token's text is already a full message, so it is returned without quoting.
      return token.text;
    case TokenKind::Identifier:
    case TokenKind::MetricIdentifier:
      return fmt::format("identifier {}", text::quoted(token.text));
    case TokenKind::Number:
      return fmt::format("number {}", text::quoted(token.text));
    case TokenKind::Duration:
      return fmt::format("duration {}", text::quoted(token.text));
    case TokenKind::String:
      return "string";
    default:
      // Keywords and operators land here; a keyword shows in lower case however the input wrote
      // it.
      return text::quoted(token.text);
  }
}

}  // namespace tav::spec::promql
