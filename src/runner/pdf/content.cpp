#include "runner/pdf/internal/content.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace tav::runner::pdf {
namespace {

constexpr std::size_t kMaxOperands = 64;
constexpr std::size_t kMaxArrayNesting = 8;
// Items one array keeps; a line's TJ array holds a few hundred.
constexpr std::size_t kMaxArrayItems = 65536;
// What a token held in an array costs on top of the bytes it spans: about its size in memory.
constexpr std::uint64_t kTokenCost = sizeof(ContentToken);
constexpr std::size_t kMaxFormDepth = 7;
// A TJ adjustment this far left (in thousandths of a text unit) stands for a space between words.
constexpr double kWordGap = -120;
// Moves smaller than these (in text space units) keep the text on its line or word.
constexpr double kLineMove = 0.1;
constexpr double kWordMove = 1;
constexpr double kMatrixMove = 1;

using Kind = ContentToken::Kind;

std::optional<double> parse_number(std::string_view run) {
  std::string_view digits = run;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

ContentToken make_token(Kind kind, std::string text) {
  ContentToken token;
  token.kind = kind;
  token.text = std::move(text);
  return token;
}

// The bytes of the `<...>` string at `position`; moves `position` past its `>`.
std::string hex_string(std::string_view data, std::size_t& position) {
  const std::size_t close = data.find('>', position);
  std::string bytes = decode_hex_lenient(data.substr(position + 1));
  position = close == std::string_view::npos ? data.size() : close + 1;
  return bytes;
}

class Interpreter {
 public:
  Interpreter(const FontMap& fonts, const XObjectMap& xobjects, const ObjectTable& objects, std::size_t depth,
              WorkBudget& work, std::size_t max_text)
      : fonts_(fonts),
        xobjects_(xobjects),
        objects_(objects),
        depth_(depth),
        work_(work),
        max_text_(max_text) {}

  // Token by token as the lexer reads them: a stream's tokens are never held all at once.
  std::string run(std::string_view data) {
    ContentLexer lexer(data, work_);
    while (std::optional<ContentToken> token = lexer.next()) {
      if (work_.is_spent() || out_.size() >= max_text_) break;
      if (token->kind != Kind::Keyword) {
        if (operands_.size() < kMaxOperands) operands_.push_back(std::move(*token));
        continue;
      }
      apply(token->text);
      operands_.clear();
    }
    return std::move(out_);
  }

 private:
  void end_line() {
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
  }

  void separate_words() {
    if (!out_.empty() && !ends_with_whitespace(out_)) out_.push_back(' ');
  }

  void show(const ContentToken& token) {
    if (token.kind != Kind::String) return;
    const std::string shown = decode_text(font_ ? *font_ : PdfFont{}, token.text);
    if (work_.charge(shown.size())) out_ += shown;
  }

  std::optional<ContentToken> pop() {
    if (operands_.empty()) return std::nullopt;
    ContentToken last = std::move(operands_.back());
    operands_.pop_back();
    return last;
  }

  // The last two operands as numbers, when there are at least `count` operands.
  std::optional<std::pair<double, double>> last_two_numbers(std::size_t count) const {
    if (operands_.size() < count) return std::nullopt;
    const ContentToken& first = operands_[operands_.size() - 2];
    const ContentToken& second = operands_.back();
    if (first.kind != Kind::Number || second.kind != Kind::Number) return std::nullopt;
    return std::pair{first.number, second.number};
  }

  void apply(std::string_view keyword) {
    if (keyword == "BT") {
      in_text_ = true;
      matrix_.reset();
      if (!out_.empty() && out_.back() != '\n' && out_.back() != ' ') out_.push_back('\n');
    } else if (keyword == "ET") {
      in_text_ = false;
      matrix_.reset();
      end_line();
    } else if (keyword == "Tf") {
      select_font();
    } else if (keyword == "Do") {
      draw_form();
    } else if (in_text_) {
      apply_text_operator(keyword);
    }
  }

  void select_font() {
    if (operands_.size() < 2 || operands_[operands_.size() - 2].kind != Kind::Name) return;
    const auto font = fonts_.find(operands_[operands_.size() - 2].text);
    font_ = font != fonts_.end() ? std::optional<PdfFont>(font->second) : std::nullopt;
  }

  void apply_text_operator(std::string_view keyword) {
    if (keyword == "Tj") {
      if (const auto string = pop()) show(*string);
    } else if (keyword == "'" || keyword == "\"") {
      end_line();
      if (const auto string = pop()) show(*string);
    } else if (keyword == "TJ") {
      show_array();
    } else if (keyword == "T*") {
      end_line();
    } else if (keyword == "Td" || keyword == "TD") {
      const auto move = last_two_numbers(2);
      if (!move) return;
      if (std::abs(move->second) > kLineMove) {
        end_line();
      } else if (std::abs(move->first) > kWordMove) {
        separate_words();
      }
    } else if (keyword == "Tm") {
      const auto origin = last_two_numbers(6);
      if (!origin) return;
      if (matrix_) {
        if (std::abs(origin->second - matrix_->second) > kMatrixMove) {
          end_line();
        } else if (std::abs(origin->first - matrix_->first) > kMatrixMove) {
          separate_words();
        }
      }
      matrix_ = origin;
    }
  }

  void show_array() {
    const auto array = pop();
    if (!array || array->kind != Kind::Array) return;
    for (const ContentToken& item : array->items) {
      if (item.kind == Kind::String) {
        show(item);
      } else if (item.kind == Kind::Number && item.number <= kWordGap) {
        separate_words();
      }
    }
  }

  void draw_form() {
    if (depth_ > kMaxFormDepth) return;
    const auto name = pop();
    if (!name || name->kind != Kind::Name) return;
    const auto xobject = xobjects_.find(name->text);
    if (xobject == xobjects_.end()) return;
    const auto object = objects_.find(xobject->second);
    if (object == objects_.end() || !object->second.data ||
        !dict_name_is(object->second.text, "Subtype", "Form")) {
      return;
    }
    // A form drawn again is read again: each drawing costs its whole length.
    if (!work_.charge(object->second.data->size())) return;
    const std::string text = content_text(*object->second.data, fonts_, xobjects_, objects_, depth_ + 1,
                                          work_, max_text_ - std::min(max_text_, out_.size()));
    if (text.empty()) return;
    end_line();
    out_ += text;
  }

  const FontMap& fonts_;
  const XObjectMap& xobjects_;
  const ObjectTable& objects_;
  std::size_t depth_;
  WorkBudget& work_;
  std::size_t max_text_;
  std::string out_;
  std::vector<ContentToken> operands_;
  bool in_text_ = false;
  std::optional<PdfFont> font_;
  // The last e and f of a Tm inside the current text object.
  std::optional<std::pair<double, double>> matrix_;
};

}  // namespace

ContentLexer::ContentLexer(std::string_view data, WorkBudget& work) : data_(data), work_(work) {
  if (!work_.charge(data_.size())) position_ = data_.size();
}

void ContentLexer::emit(ContentToken&& token) {
  if (open_.empty()) {
    ready_ = std::move(token);
    return;
  }
  // Items past the cap are dropped: an array is held whole until it closes, and what it holds
  // counts for its memory besides the bytes it spans.
  if (open_.back().size() < kMaxArrayItems && work_.charge(kTokenCost))
    open_.back().push_back(std::move(token));
}

void ContentLexer::close_array() {
  ContentToken array = make_token(Kind::Array, {});
  array.items = std::move(open_.back());
  open_.pop_back();
  emit(std::move(array));
}

std::optional<ContentToken> ContentLexer::next() {
  while (!ready_) {
    if (position_ >= data_.size()) {
      // Arrays still open at the end hold the rest of the stream.
      if (open_.empty()) return std::nullopt;
      close_array();
      continue;
    }
    if (!work_.charge(1)) return std::nullopt;
    lex_one();
  }
  std::optional<ContentToken> token = std::move(ready_);
  ready_.reset();
  return token;
}

void ContentLexer::lex_one() {
  const std::string_view data = data_;
  std::size_t& position = position_;
  const char byte = data[position];
  if (is_whitespace(static_cast<unsigned char>(byte))) {
    // Runs of blanks at once: the caller charges per token, not per byte.
    while (position < data.size() && is_whitespace(static_cast<unsigned char>(data[position]))) ++position;
  } else if (byte == '%') {
    while (position < data.size() && data[position] != '\n' && data[position] != '\r') ++position;
  } else if (byte == '(') {
    emit(make_token(Kind::String, parse_literal_string(data, position)));
  } else if (byte == '/') {
    std::size_t end = position + 1;
    while (end < data.size() && !is_delimiter(static_cast<unsigned char>(data[end]))) ++end;
    emit(make_token(Kind::Name, lossy_text(data.substr(position + 1, end - position - 1))));
    position = end;
  } else if (data.compare(position, 2, "<<") == 0) {
    const std::optional<std::size_t> end = dict_end(data, position);
    // Unbalanced dictionaries are scanned to the end each time: that work counts.
    if (!work_.charge(end ? *end - position : data.size() - position)) {
      position = data.size();
      return;
    }
    position = end ? *end : position + 2;
  } else if (byte == '<') {
    emit(make_token(Kind::String, hex_string(data, position)));
  } else if (byte == '[') {
    if (open_.size() < kMaxArrayNesting) {
      open_.emplace_back();
    } else {
      ++skipped_;
    }
    ++position;
  } else if (byte == ']') {
    ++position;
    if (skipped_ > 0) {
      --skipped_;
    } else if (!open_.empty()) {
      close_array();
    }
  } else if (byte == '\'' || byte == '"') {
    emit(make_token(Kind::Keyword, std::string(1, byte)));
    ++position;
  } else {
    std::size_t end = position;
    while (end < data.size() && !is_delimiter(static_cast<unsigned char>(data[end]))) ++end;
    if (end == position) {
      ++position;  // a stray ), >, { or }
      return;
    }
    const std::string_view run = data.substr(position, end - position);
    if (const std::optional<double> number = parse_number(run)) {
      ContentToken token = make_token(Kind::Number, {});
      token.number = *number;
      emit(std::move(token));
    } else {
      emit(make_token(Kind::Keyword, std::string(run)));
    }
    position = end;
  }
}

std::vector<ContentToken> tokenize_content(std::string_view data, WorkBudget& work) {
  std::vector<ContentToken> tokens;
  ContentLexer lexer(data, work);
  while (std::optional<ContentToken> token = lexer.next()) tokens.push_back(std::move(*token));
  return tokens;
}

std::string content_text(std::string_view data, const FontMap& fonts, const XObjectMap& xobjects,
                         const ObjectTable& objects, std::size_t depth, WorkBudget& work,
                         std::size_t max_text) {
  return Interpreter(fonts, xobjects, objects, depth, work, max_text).run(data);
}

}  // namespace tav::runner::pdf
