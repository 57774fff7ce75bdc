#include "spec/canonical/comments.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::spec {
namespace {

// Arrays and inline tables nested deeper than this are refused; documents allow far less.
constexpr std::size_t kMaxValueDepth = 64;

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Tables met in headers, so that a header inside an array of tables finds the element it extends.
struct TableNode {
  std::map<std::string, TableNode> children;
  bool is_array = false;
  std::vector<TableNode> elements;  // only when `is_array`
};

// The trimmed text of one comment, or nothing for a text that is empty after trimming.
std::optional<std::string> comment_text(std::string_view raw) {
  const std::string_view trimmed = text::trim_white_space(raw);
  if (trimmed.empty() || trimmed.front() != '#') return std::nullopt;
  return std::string(trimmed);
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // False when the text is not TOML as far as the scan can tell.
  bool scan() {
    while (true) {
      skip_blanks();
      if (at_end()) break;
      const char c = text_[position_];
      if (c == '\n' || c == '\r') {
        if (!skip_line_end()) return false;
      } else if (c == '#') {
        if (auto comment = read_comment()) pending_.push_back(std::move(*comment));
        if (!at_end() && !skip_line_end()) return false;
      } else if (c == '[') {
        if (!scan_header()) return false;
      } else {
        if (!scan_key_value_line()) return false;
      }
    }
    index_.trailing = std::move(pending_);
    return true;
  }

  CommentIndex take_index() { return std::move(index_); }

 private:
  bool at_end() const { return position_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0';
  }
  bool starts_with(std::string_view prefix) const { return text_.substr(position_).starts_with(prefix); }

  void skip_blanks() {
    while (!at_end() && is_blank(text_[position_])) ++position_;
  }

  // A line feed, or a carriage return directly followed by one.
  bool skip_line_end() {
    if (peek() == '\n') {
      ++position_;
      return true;
    }
    if (peek() == '\r' && peek(1) == '\n') {
      position_ += 2;
      return true;
    }
    return false;
  }

  // From "#" to the end of the line (the line end stays).
  std::optional<std::string> read_comment() {
    const std::size_t begin = position_;
    while (!at_end() && text_[position_] != '\n') ++position_;
    std::string_view raw = text_.substr(begin, position_ - begin);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    return comment_text(raw);
  }

  // After an item: blanks, an optional comment, then the end of the line or of the text.
  bool finish_line(std::optional<std::string>* comment) {
    skip_blanks();
    if (peek() == '#') {
      std::optional<std::string> found = read_comment();
      if (comment != nullptr) *comment = std::move(found);
    }
    return at_end() || skip_line_end();
  }

  // White space, line ends and comments inside arrays and inline tables.
  bool skip_inner_space() {
    while (!at_end()) {
      const char c = text_[position_];
      if (is_blank(c)) {
        ++position_;
      } else if (c == '\n' || c == '\r') {
        if (!skip_line_end()) return false;
      } else if (c == '#') {
        while (!at_end() && text_[position_] != '\n') ++position_;
      } else {
        break;
      }
    }
    return true;
  }

  bool scan_header() {
    const bool is_array = starts_with("[[");
    position_ += is_array ? 2 : 1;
    skip_blanks();
    KeyPath keys;
    if (!read_dotted_key(keys)) return false;
    skip_blanks();
    if (!starts_with(is_array ? "]]" : "]")) return false;
    position_ += is_array ? 2 : 1;
    std::optional<KeyPath> path = resolve_header(keys, is_array);
    if (!path) return false;
    attach_leading(*path);
    current_path_ = std::move(*path);
    return finish_line(nullptr);  // a comment on the header's line is not kept
  }

  // The comment path of a header: its keys, with the index of the last element of every array of
  // tables on the way, and for an array-of-tables header the index of the element it opens.
  std::optional<KeyPath> resolve_header(const KeyPath& keys, bool is_array) {
    KeyPath path;
    TableNode* node = &root_;
    for (std::size_t index = 0; index < keys.size(); ++index) {
      TableNode& child = node->children[keys[index]];
      path.push_back(keys[index]);
      const bool is_last = index + 1 == keys.size();
      if (is_last && is_array) {
        if (!child.is_array && !child.children.empty()) return std::nullopt;
        child.is_array = true;
        child.elements.emplace_back();
        path.push_back(std::to_string(child.elements.size() - 1));
        node = &child.elements.back();
      } else if (child.is_array) {
        if (is_last) return std::nullopt;  // [a] after [[a]]
        path.push_back(std::to_string(child.elements.size() - 1));
        node = &child.elements.back();
      } else {
        node = &child;
      }
    }
    if (path.size() > kMaxCommentPathDepth) return std::nullopt;
    return path;
  }

  bool scan_key_value_line() {
    KeyPath keys;
    if (!read_dotted_key(keys)) return false;
    skip_blanks();
    if (peek() != '=') return false;
    ++position_;
    skip_blanks();
    if (!scan_value(0)) return false;
    if (current_path_.size() + keys.size() > kMaxCommentPathDepth) return false;
    // Most lines carry no comment: the value's path is built only for one that does.
    const auto value_path = [&] {
      KeyPath path;
      path.reserve(current_path_.size() + keys.size());
      path.insert(path.end(), current_path_.begin(), current_path_.end());
      path.insert(path.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
      return path;
    };
    std::optional<KeyPath> path;
    if (!pending_.empty()) {
      path = value_path();
      attach_leading(*path);
    }
    std::optional<std::string> comment;
    if (!finish_line(&comment)) return false;
    // A later value at the same path replaces the comment of an earlier one.
    if (comment) index_.inline_comments[path ? *path : value_path()] = std::move(*comment);
    return true;
  }

  void attach_leading(const KeyPath& path) {
    if (pending_.empty()) return;
    std::vector<std::string>& lines = index_.leading[path];
    lines.insert(lines.end(), std::make_move_iterator(pending_.begin()),
                 std::make_move_iterator(pending_.end()));
    pending_.clear();
  }

  // key ( "." key )*, blanks allowed around the dots.
  bool read_dotted_key(KeyPath& keys) {
    while (true) {
      std::string key;
      if (!read_key(key)) return false;
      keys.push_back(std::move(key));
      if (keys.size() > kMaxCommentPathDepth) return false;
      skip_blanks();
      if (peek() != '.') return true;
      ++position_;
      skip_blanks();
    }
  }

  bool read_key(std::string& key) {
    const char c = peek();
    if (c == '"') return read_basic_string(&key);
    if (c == '\'') return read_literal_string(&key);
    const std::size_t begin = position_;
    while (!at_end() && is_bare_key_char(text_[position_])) ++position_;
    if (position_ == begin) return false;
    key.assign(text_.substr(begin, position_ - begin));
    return true;
  }

  // A one-line basic string from its opening quote; `value` receives the unescaped text.
  bool read_basic_string(std::string* value) {
    ++position_;
    while (!at_end()) {
      const char c = text_[position_];
      if (c == '"') {
        ++position_;
        return true;
      }
      if (c == '\n') return false;
      if (c != '\\') {
        if (value != nullptr) value->push_back(c);
        ++position_;
        continue;
      }
      if (!read_escape(value)) return false;
    }
    return false;
  }

  bool read_escape(std::string* value) {
    const char kind = peek(1);
    position_ += 2;
    char simple = '\0';
    switch (kind) {
      case 'b':
        simple = '\b';
        break;
      case 't':
        simple = '\t';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'r':
        simple = '\r';
        break;
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = kind == 'u' ? 4 : 8;
        std::uint32_t code = 0;
        for (std::size_t index = 0; index < digits; ++index) {
          const char digit = peek();
          std::uint32_t nibble = 0;
          if (digit >= '0' && digit <= '9') {
            nibble = static_cast<std::uint32_t>(digit - '0');
          } else if (digit >= 'a' && digit <= 'f') {
            nibble = static_cast<std::uint32_t>(digit - 'a' + 10);
          } else if (digit >= 'A' && digit <= 'F') {
            nibble = static_cast<std::uint32_t>(digit - 'A' + 10);
          } else {
            return false;
          }
          code = code * 16 + nibble;
          ++position_;
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        if (value != nullptr) text::append_utf8(*value, static_cast<char32_t>(code));
        return true;
      }
      default:
        return false;
    }
    if (value != nullptr) value->push_back(simple);
    return true;
  }

  // A one-line literal string from its opening quote; `value` receives its text.
  bool read_literal_string(std::string* value = nullptr) {
    const std::size_t begin = ++position_;
    while (!at_end() && text_[position_] != '\'' && text_[position_] != '\n') ++position_;
    if (peek() != '\'') return false;
    if (value != nullptr) value->assign(text_.substr(begin, position_ - begin));
    ++position_;
    return true;
  }

  // A multi-line string from its opening delimiter (three quotes) up to the closing one; up to two
  // more quotes directly before the closing delimiter belong to the string.
  bool skip_multiline_string(char quote) {
    position_ += 3;
    while (!at_end()) {
      const char c = text_[position_];
      if (c == '\\' && quote == '"') {
        position_ += 2;
        continue;
      }
      if (c != quote) {
        ++position_;
        continue;
      }
      std::size_t run = 0;
      while (peek(run) == quote) ++run;
      position_ += run > 5 ? 5 : run;
      if (run >= 3) return run <= 5;
    }
    return false;
  }

  bool scan_value(std::size_t depth) {
    if (depth > kMaxValueDepth) return false;
    const char c = peek();
    if (starts_with("\"\"\"")) return skip_multiline_string('"');
    if (starts_with("'''")) return skip_multiline_string('\'');
    if (c == '"') return read_basic_string(nullptr);
    if (c == '\'') return read_literal_string();
    if (c == '[') return scan_list(']', depth, &Scanner::scan_value);
    if (c == '{') return scan_list('}', depth, &Scanner::scan_table_entry);
    // Numbers, booleans, dates: everything up to the next separator.
    const std::size_t begin = position_;
    while (!at_end()) {
      const char next = text_[position_];
      if (is_blank(next) || next == ',' || next == ']' || next == '}' || next == '#' || next == '\n' ||
          next == '\r') {
        break;
      }
      ++position_;
    }
    return position_ > begin;
  }

  // The elements of an array or the entries of an inline table, from the opening bracket up to
  // `close`, separated by commas.
  bool scan_list(char close, std::size_t depth, bool (Scanner::*item)(std::size_t)) {
    ++position_;
    while (true) {
      if (!skip_inner_space()) return false;
      if (peek() == close) {
        ++position_;
        return true;
      }
      if (!(this->*item)(depth + 1) || !skip_inner_space()) return false;
      if (peek() == ',') {
        ++position_;
        continue;
      }
      if (peek() != close) return false;
    }
  }

  bool scan_table_entry(std::size_t depth) {
    KeyPath keys;
    if (!read_dotted_key(keys)) return false;
    skip_blanks();
    if (peek() != '=') return false;
    ++position_;
    skip_blanks();
    return scan_value(depth);
  }

  std::string_view text_;
  std::size_t position_ = 0;
  std::vector<std::string> pending_;  // comment lines since the last item
  KeyPath current_path_;              // the comment path of the table being filled
  TableNode root_;
  CommentIndex index_;
};

}  // namespace

CommentIndex canonical_walk(std::string_view text) {
  // Every comment starts with "#": a text without one has none, and most documents are such texts.
  if (text.find('#') == std::string_view::npos) return CommentIndex{};
  Scanner scanner(text);
  if (!scanner.scan()) return CommentIndex{};
  return scanner.take_index();
}

}  // namespace tav::spec
