#include "spec/parse/toml_depth_scan.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tav::spec::internal {
namespace {

class DepthScan {
 public:
  DepthScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  NestingScan run() {
    while (!at_end() && deepest_ <= limit_) {
      if (open_.empty()) {
        scan_top_level();
      } else if (open_.back().is_table) {
        scan_in_inline_table();
      } else {
        scan_in_array();
      }
    }
    return NestingScan{.depth = deepest_, .offset = deepest_ > limit_ ? passed_at_ : text_.size()};
  }

 private:
  // An open array or inline table and its own depth.
  struct Open {
    bool is_table;
    std::size_t depth;
  };

  bool at_end() const { return position_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[position_]; }
  bool next_is(std::string_view what) const { return text_.substr(position_, what.size()) == what; }

  void note(std::size_t depth) {
    if (depth > limit_ && deepest_ <= limit_) passed_at_ = item_start_;
    deepest_ = std::max(deepest_, depth);
  }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') ++position_;
  }

  void skip_line() {
    while (!at_end() && peek() != '\n') ++position_;
  }

  // Blanks, line breaks and comments, as they may stand between the values of an array.
  void skip_space_and_comments() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++position_;
      } else if (c == '#') {
        skip_line();
      } else {
        return;
      }
    }
  }

  // A quoted string of any of the four forms, from its opening quote.
  void skip_string() {
    const char quote = peek();
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? std::string_view("\"\"\"") : std::string_view("'''");
    if (next_is(triple)) {
      position_ += 3;
      while (!at_end() && !next_is(triple)) position_ += (escapes && peek() == '\\') ? 2 : 1;
      position_ = std::min(position_ + 3, text_.size());
      // Up to two quotes right before the closing three belong to the content.
      for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++position_;
      return;
    }
    ++position_;
    while (!at_end() && peek() != quote && peek() != '\n') position_ += (escapes && peek() == '\\') ? 2 : 1;
    if (peek() == quote) ++position_;
    position_ = std::min(position_, text_.size());
  }

  // A number, boolean, datetime or anything unexpected: at least one character.
  void skip_bare_value() {
    ++position_;
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}' || c == '#' ||
          c == '[' || c == '{' || c == '"' || c == '\'') {
        return;
      }
      ++position_;
    }
  }

  // The segments of a (dotted) key, up to but not including what ends it.
  std::size_t scan_key() {
    std::size_t segments = 1;
    while (!at_end()) {
      skip_blanks();
      const char c = peek();
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (c == '.') {
        ++segments;
        ++position_;
      } else if (c == '=' || c == ']' || c == '}' || c == ',' || c == '#' || c == '\n' || c == '\r' ||
                 at_end()) {
        break;
      } else {
        ++position_;
      }
    }
    return segments;
  }

  // The value at the current place, which stands at `depth`; its key (if any) begins at `start`.
  void scan_value(std::size_t depth, std::optional<std::size_t> start = std::nullopt) {
    skip_blanks();
    item_start_ = start.value_or(position_);
    note(depth);
    switch (peek()) {
      case '"':
      case '\'':
        skip_string();
        return;
      case '[':
        ++position_;
        open_.push_back(Open{.is_table = false, .depth = depth});
        return;
      case '{':
        ++position_;
        open_.push_back(Open{.is_table = true, .depth = depth});
        return;
      case '\n':
      case '\r':
        return;  // a missing value: the reader reports it
      default:
        if (!at_end()) skip_bare_value();
    }
  }

  void scan_top_level() {
    skip_blanks();
    const char c = peek();
    if (c == '\n' || c == '\r') {
      ++position_;
      return;
    }
    if (c == '#') {
      skip_line();
      return;
    }
    const std::size_t start = position_;
    item_start_ = start;
    if (c == '[') {
      ++position_;
      const bool array_of_tables = peek() == '[';
      if (array_of_tables) ++position_;
      table_depth_ = scan_key() + (array_of_tables ? 1 : 0);
      note(table_depth_);
      skip_line();
      return;
    }
    const std::size_t segments = scan_key();
    if (peek() != '=') {
      skip_line();
      return;
    }
    ++position_;
    scan_value(table_depth_ + segments, start);
  }

  // Steps over the "," between the entries of the innermost open array or inline table, or over
  // its closing character (closing it). True when there was one, or nothing is left.
  bool step_over_punctuation(char closing) {
    skip_space_and_comments();
    if (peek() == closing) {
      ++position_;
      open_.pop_back();
      return true;
    }
    if (peek() == ',') {
      ++position_;
      return true;
    }
    return at_end();
  }

  void scan_in_array() {
    if (!step_over_punctuation(']')) scan_value(open_.back().depth + 1);
  }

  void scan_in_inline_table() {
    if (step_over_punctuation('}')) return;
    const std::size_t start = position_;
    const std::size_t segments = scan_key();
    if (peek() == '=') {
      ++position_;
      scan_value(open_.back().depth + segments, start);
    } else if (position_ == start) {
      ++position_;  // a character that starts nothing here: step over it
    }
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t position_ = 0;
  std::size_t deepest_ = 0;
  std::size_t item_start_ = 0;   // of the key, header or value being measured
  std::size_t passed_at_ = 0;    // item_start_ when the depth first passed the limit
  std::size_t table_depth_ = 0;  // of the table that the last header opened
  std::vector<Open> open_;
};

}  // namespace

NestingScan scan_toml_nesting(std::string_view text, std::size_t limit) {
  return DepthScan(text, limit).run();
}

std::size_t toml_nesting_bound(std::string_view text) {
  std::size_t openings = 0;
  for (const char c : text) openings += static_cast<std::size_t>(c == '.' || c == '[' || c == '{');
  return openings + 1;
}

std::size_t toml_nesting_depth(std::string_view text, std::size_t limit) {
  return scan_toml_nesting(text, limit).depth;
}

}  // namespace tav::spec::internal
