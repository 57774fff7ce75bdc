#include "core/glob.h"

#include <algorithm>
#include <cstddef>

#include "base/text/utf8.h"

namespace tav::core {
namespace {

// Reads the pattern's code points from front to back.
class PatternReader {
 public:
  explicit PatternReader(std::u32string chars) : chars_(std::move(chars)) {}

  bool at_end() const { return index_ == chars_.size(); }
  char32_t peek(std::size_t ahead = 0) const { return chars_[index_ + ahead]; }
  bool has(std::size_t count) const { return chars_.size() - index_ >= count; }
  char32_t next() { return chars_[index_++]; }

  // A character that may be written escaped: a backslash takes the following one literally.
  Result<char32_t> next_literal() {
    const char32_t c = next();
    if (c != U'\\') return c;
    if (at_end()) return make_error("trailing backslash");
    return next();
  }

 private:
  std::u32string chars_;
  std::size_t index_ = 0;
};

std::string reversed_range_message(char32_t low, char32_t high) {
  std::string message = "reversed range ";
  text::append_utf8(message, low);
  message += '-';
  text::append_utf8(message, high);
  return message;
}

// Reads a class after its "[" up to and including the closing "]".
Result<GlobClass> read_class(PatternReader& reader) {
  GlobClass token;
  if (!reader.at_end() && reader.peek() == U'!') {
    token.negated = true;
    reader.next();
  }
  while (true) {
    if (reader.at_end()) return make_error("unterminated [");
    // A "]" right after "[" or "[!" is a member, not the end.
    if (reader.peek() == U']' && !token.ranges.empty()) {
      reader.next();
      return token;
    }
    TAV_TRY(const char32_t low, reader.next_literal());
    const bool is_range = reader.has(2) && reader.peek() == U'-' && reader.peek(1) != U']';
    if (!is_range) {
      token.ranges.push_back({low, low});
      continue;
    }
    reader.next();  // the "-"
    TAV_TRY(const char32_t high, reader.next_literal());
    if (high < low) return Error(reversed_range_message(low, high));
    token.ranges.push_back({low, high});
  }
}

bool class_matches(const GlobClass& token, char32_t c) {
  const bool inside = std::any_of(token.ranges.begin(), token.ranges.end(),
                                  [c](const GlobRange& range) { return range.low <= c && c <= range.high; });
  return inside != token.negated;
}

bool token_matches(const GlobToken& token, char32_t c) {
  if (const auto* literal = std::get_if<GlobLiteral>(&token)) return literal->character == c;
  if (std::holds_alternative<GlobAnyChar>(token)) return true;
  if (const auto* klass = std::get_if<GlobClass>(&token)) return class_matches(*klass, c);
  return false;
}

}  // namespace

Result<Glob> compile_glob(std::string_view pattern) {
  PatternReader reader(text::decode_utf8(pattern));
  std::vector<GlobToken> tokens;
  while (!reader.at_end()) {
    const char32_t c = reader.next();
    switch (c) {
      case U'*':
        if (tokens.empty() || !std::holds_alternative<GlobStar>(tokens.back()))
          tokens.emplace_back(GlobStar{});
        break;
      case U'?':
        tokens.emplace_back(GlobAnyChar{});
        break;
      case U'\\':
        if (reader.at_end()) return make_error("trailing backslash");
        tokens.emplace_back(GlobLiteral{reader.next()});
        break;
      case U'[': {
        TAV_TRY(auto klass, read_class(reader));
        tokens.emplace_back(std::move(klass));
        break;
      }
      default:
        tokens.emplace_back(GlobLiteral{c});
        break;
    }
  }
  return Glob(std::string(pattern), std::move(tokens));
}

bool glob_match(const Glob& glob, std::string_view text) {
  const auto& tokens = glob.tokens();
  std::size_t token_index = 0;
  std::size_t position = 0;  // byte offset into `text`
  // The most recent star: the token after it and where in the text its run ends so far.
  bool has_star = false;
  std::size_t star_next_token = 0;
  std::size_t star_position = 0;

  while (position < text.size()) {
    const auto decoded = text::decode_char(text, position);
    if (token_index < tokens.size()) {
      const GlobToken& token = tokens[token_index];
      if (std::holds_alternative<GlobStar>(token)) {
        has_star = true;
        star_next_token = ++token_index;
        star_position = position;
        continue;
      }
      if (token_matches(token, decoded.value)) {
        ++token_index;
        position += decoded.length;
        continue;
      }
    }
    if (!has_star) return false;
    // Let the star take one more character and retry from the token after it.
    star_position += text::decode_char(text, star_position).length;
    position = star_position;
    token_index = star_next_token;
  }
  while (token_index < tokens.size() && std::holds_alternative<GlobStar>(tokens[token_index])) ++token_index;
  return token_index == tokens.size();
}

}  // namespace tav::core
