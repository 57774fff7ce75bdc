/*
 * Turns a script into tokens in one forward pass with a single byte cursor, keeping no tokens once
 * an error is met. `run` calls `next` until the text ends; `next` looks at the character under the
 * cursor and either skips it or hands over to a reader that moves the cursor past the token and
 * then pushes it. Two things carry meaning from token to token: the last token pushed decides what
 * a slash means, and the brace depth, compared with the depths saved for open template
 * substitutions, decides whether a "}" resumes a template. The mode decides how strictly
 * unfinished constructs, escapes, "..." and a slash after `default` are read.
 */
#include "spec/js_module/tokenizer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::spec::js_module {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// An invalid byte sequence decodes as U+FFFD, which is neither alphabetic, numeric nor white space.
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Takes in letter numbers and other numbers besides decimal digits, so "x²" is read as one
// identifier.
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ident_start(char32_t c) { return is_ascii_letter(c) || c == '$' || c == '_' || is_alphabetic(c); }
bool is_ident_part(char32_t c) {
  return is_ascii_alnum(c) || c == '$' || c == '_' || is_alphabetic(c) || is_numeric(c);
}
// Letters and dots belong to a number, so 0xFF, 10n and 1.5e3 are one token each. A sign does not:
// 1e+5 gives "1e", "+" and "5", which is harmless as numbers are opaque.
bool is_number_part(char32_t c) {
  return is_ascii_alnum(c) || c == '_' || c == '.' || is_alphabetic(c) || is_numeric(c);
}
bool is_regex_flag(char32_t c) { return is_ascii_alnum(c) || is_alphabetic(c) || is_numeric(c); }

// After these words an expression starts, so a slash opens a regular expression.
bool ident_allows_regex(std::string_view ident, TokenizeMode mode) {
  static constexpr std::string_view kWords[] = {"do",   "in",    "of",     "new",    "case",  "else",
                                                "void", "throw", "return", "typeof", "delete"};
  // In a module scan `export default /x/` must open a regular expression, or a quote or brace
  // inside it would be read as code.
  if (ident == "default") return mode == TokenizeMode::ModuleScan;
  return std::find(std::begin(kWords), std::end(kWords), ident) != std::end(kWords);
}

// Holds a view of the text and a reference to the origin, so both must outlive it. It serves one
// run, because `run` moves the token list out.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const std::optional<ScriptOrigin>& origin, TokenizeMode mode)
      : text_(text), origin_(origin), mode_(mode) {}

  Result<std::vector<Token>, ModuleError> run() {
    // Scripts hold a token every few bytes; reserving up front spares the copies of a growing list
    // (pages of the reservation that are never filled are never touched).
    tokens_.reserve(text_.size() / 2 + 1);
    // Ends only because each successful `next` moves the cursor by at least one byte; a new branch
    // there must do so too.
    while (pos_ < text_.size()) {
      TAV_TRY(next());
    }
    return std::move(tokens_);
  }

 private:
  // The script check's reading (see `TokenizeMode::ScriptCheck`).
  bool lenient() const { return mode_ == TokenizeMode::ScriptCheck; }
  // Checks the range itself, so callers may look ahead past the end of the text.
  bool at(std::size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }
  bool digit_at(std::size_t pos) const { return pos < text_.size() && is_ascii_digit(text_[pos]); }

  ModuleError syntax_error(const char* message, std::uint32_t line) const {
    return ModuleError::Syntax{message, origin_, line};
  }

  // The cursor must already be past the token, as it becomes the token's end. The line is passed
  // in because a string or template may have moved `line_` on since its first byte.
  void push(TokenKind kind, std::size_t start, std::uint32_t line, std::string text = {}) {
    tokens_.push_back(Token{kind, std::move(text), start, pos_, depth_, line});
  }

  void push_punct(std::size_t size) {
    const std::size_t start = pos_;
    pos_ += size;
    push(TokenKind::Punct, start, line_, std::string(text_.substr(start, size)));
  }

  // Consumes one token, or white space, or a comment.
  Result<void, ModuleError> next() {
    const char c = text_[pos_];
    // Tested before white space, since this branch is what counts the line.
    if (c == '\n') {
      ++line_;
      ++pos_;
      return ok();
    }
    const text::DecodedChar ch = text::decode_char(text_, pos_);
    if (text::is_white_space(ch.value)) {
      pos_ += ch.length;
      return ok();
    }
    if (c == '\'' || c == '"') return read_string(c);
    if (c == '/' && at(pos_ + 1, '*')) return skip_block_comment();
    if (c == '/' && at(pos_ + 1, '/')) {
      // Stops on the line feed, not after it, so that the next call counts it. Without one, `find`
      // gives npos and the minimum is the end of the text.
      pos_ = std::min(text_.find('\n', pos_), text_.size());
      return ok();
    }
    if (c == '/') {
      if (regex_allowed()) return read_regex();
      push_punct(1);
      return ok();
    }
    if (c == '`') {
      const std::size_t start = pos_++;
      return read_template_piece(start, line_);
    }
    // A "}" ends a substitution only at the depth where that substitution opened. In `${ {a: 1} }`
    // at depth 0, the inner "{" raises the depth to 1, so the inner "}" does not match the saved 0
    // and is plain punctuation; the outer one matches. This must come before the general "}"
    // branch.
    if (c == '}' && !template_stack_.empty() && template_stack_.back() == depth_) {
      template_stack_.pop_back();
      const std::size_t start = pos_++;
      return read_template_piece(start, line_);
    }
    if (is_ident_start(ch.value)) {
      read_run(TokenKind::Ident, is_ident_part);
      return ok();
    }
    if (is_ascii_digit(c) || (c == '.' && digit_at(pos_ + 1))) {
      read_run(TokenKind::Other, is_number_part);
      return ok();
    }
    if (c == '.' && at(pos_ + 1, '.') && at(pos_ + 2, '.') && !lenient()) {
      push_punct(3);
    } else if (c == '?' && at(pos_ + 1, '.') && !digit_at(pos_ + 2)) {
      // The digit test keeps `a ?.5 : 1` a conditional: "?" stands alone and ".5" is then read as
      // a number.
      push_punct(2);
    } else if (c == '{') {
      push_punct(1);
      ++depth_;
    } else if (c == '}') {
      push_punct(1);
      // A stray "}" leaves the depth at 0; the unsigned counter would otherwise wrap round to a
      // huge value.
      if (depth_ > 0) --depth_;
    } else {
      push_punct(ch.length);
    }
    return ok();
  }

  // An identifier (kept as written) or a number (opaque): a first character, then `part`s.
  template <typename Part>
  void read_run(TokenKind kind, Part part) {
    const std::size_t start = pos_;
    pos_ += text::decode_char(text_, pos_).length;
    while (pos_ < text_.size()) {
      const text::DecodedChar ch = text::decode_char(text_, pos_);
      if (!part(ch.value)) break;
      pos_ += ch.length;
    }
    push(kind, start, line_, kind == TokenKind::Ident ? std::string(text_.substr(start, pos_ - start)) : "");
  }

  // Comments and white space push no token, so this looks back past them. A slash after a closing
  // bracket divides, as in `(a) / 2`; after other punctuation, as in `x = /a/`, it opens a regular
  // expression.
  bool regex_allowed() const {
    if (tokens_.empty()) return true;
    const Token& last = tokens_.back();
    switch (last.kind) {
      case TokenKind::Ident:
        return ident_allows_regex(last.text, mode_);
      case TokenKind::Punct:
        return last.text != ")" && last.text != "]" && last.text != "}";
      case TokenKind::Str:
      case TokenKind::Other:
        return false;
    }
    return false;
  }

  // Multi-byte characters never hold ASCII bytes, so the delimiters below are found byte by byte
  // and every other byte is copied or skipped as it is.
  Result<void, ModuleError> read_string(char quote) {
    const std::size_t start = pos_++;
    const std::uint32_t line = line_;
    std::string value;
    while (true) {
      if (pos_ >= text_.size()) {
        if (!lenient()) return syntax_error("unterminated string", line);
        break;
      }
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\n') return syntax_error("unterminated string", line_);
      if (c != '\\') {
        value += c;
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) {
        if (!lenient()) return syntax_error("unterminated string", line);
        value += '\\';
        ++pos_;
        continue;
      }
      const char escaped = text_[pos_ + 1];
      // Steps over both bytes, so an escaped quote cannot end the string. Of a multi-byte
      // character only the first byte is taken here; the loop copies the rest, and the value still
      // holds it whole.
      pos_ += 2;
      switch (escaped) {
        case '\n':
          ++line_;  // a line continuation adds nothing to the value
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += lenient() ? 'r' : '\r';
          break;
        case 't':
          value += '\t';
          break;
        default:
          value += escaped;
      }
    }
    push(TokenKind::Str, start, line, std::move(value));
    return ok();
  }

  Result<void, ModuleError> skip_block_comment() {
    const std::size_t start = pos_;
    // The "*" of the opening "/*" cannot also close the comment.
    const std::size_t close = text_.find("*/", start + 2);
    const std::size_t end = close == std::string_view::npos ? text_.size() : close + 2;
    // Counted before the error test, so that an unclosed comment reports the last line of the
    // text.
    line_ += static_cast<std::uint32_t>(std::count(text_.begin() + start, text_.begin() + end, '\n'));
    if (close == std::string_view::npos && !lenient()) {
      return syntax_error("unterminated block comment", line_);
    }
    pos_ = end;
    return ok();
  }

  // A slash inside a character class does not close the literal: in `/[/]/g` the second slash is
  // passed over, the third closes and "g" is taken as a flag.
  Result<void, ModuleError> read_regex() {
    const std::size_t start = pos_++;
    const std::uint32_t line = line_;
    bool in_class = false;
    while (true) {
      if (pos_ >= text_.size()) {
        if (!lenient()) return syntax_error("unterminated regular expression", line);
        break;
      }
      const char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ >= text_.size()) {
          if (!lenient()) return syntax_error("unterminated regular expression", line);
          break;
        }
        // An escaped character is passed over unseen, so "\/" does not close the literal and "\["
        // does not open a class.
        if (text_[pos_++] == '\n') ++line_;
      } else if (c == '\n') {
        return syntax_error("unterminated regular expression", lenient() ? line_ : line);
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        break;
      }
    }
    // Flags join the literal's token; left outside, they would come out as an identifier after it.
    while (pos_ < text_.size()) {
      const text::DecodedChar ch = text::decode_char(text_, pos_);
      if (!is_regex_flag(ch.value)) break;
      pos_ += ch.length;
    }
    push(TokenKind::Other, start, line);
    return ok();
  }

  // One piece of a template literal, from `start` (a backquote, or the brace closing a substitution)
  // to the closing backquote or the "${" of the next substitution. The cursor is past `start`.
  Result<void, ModuleError> read_template_piece(std::size_t start, std::uint32_t line) {
    while (true) {
      if (pos_ >= text_.size()) return syntax_error("unterminated template literal", line);
      const char c = text_[pos_++];
      if (c == '\n') {
        ++line_;
      } else if (c == '\\') {
        if (pos_ >= text_.size()) return syntax_error("unterminated template literal", line);
        if (text_[pos_++] == '\n') ++line_;
      } else if (c == '$' && at(pos_, '{')) {
        ++pos_;
        // Saves the depth for the "}" that will resume this template. `a${b}c` in backquotes
        // becomes three tokens: the piece up to "${", the identifier b, and the piece from "}" to
        // the closing backquote.
        template_stack_.push_back(depth_);
        push(TokenKind::Other, start, line);
        return ok();
      } else if (c == '`') {
        push(TokenKind::Other, start, line);
        return ok();
      }
    }
  }

  std::string_view text_;
  const std::optional<ScriptOrigin>& origin_;
  const TokenizeMode mode_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t depth_ = 0;
  // The brace depth at each open template substitution, innermost last.
  std::vector<std::uint32_t> template_stack_;
  std::vector<Token> tokens_;
};

}  // namespace

// The tokens own their text, so they stay valid after `text` is gone.
Result<std::vector<Token>, ModuleError> tokenize_script(std::string_view text,
                                                        const std::optional<ScriptOrigin>& origin,
                                                        TokenizeMode mode) {
  return Tokenizer(text, origin, mode).run();
}

}  // namespace tav::spec::js_module
