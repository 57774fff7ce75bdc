// The text of PDF content streams: a lexer and an interpreter of the text operators that follows
// the stream's order and puts a line feed or a space where the text moves far enough. Glyphs are
// not positioned.
//
// Caps: the operand stack holds 64 tokens, arrays nest 8 deep, forms nest 7 levels below the page;
// everything done, forms drawn again and again included, is charged to the reader's work budget,
// and the interpreter stops once it is spent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/pdf/internal/fonts.h"
#include "runner/pdf/internal/syntax.h"

namespace tav::runner::pdf {

struct ContentToken {
  enum class Kind : std::uint8_t { String, Name, Number, Array, Keyword };
  Kind kind = Kind::Keyword;
  std::string text;  // String: its bytes; Name and Keyword: the text
  double number = 0;
  std::vector<ContentToken> items;  // Array
};

// Reads the tokens of a content stream one at a time; an array comes whole once it closes (at most
// 65536 items kept, arrays nested 8 deep). Each token is charged to `work`, and the lexer ends once
// it is spent.
class ContentLexer {
 public:
  ContentLexer(std::string_view data, WorkBudget& work);
  std::optional<ContentToken> next();

 private:
  void lex_one();
  void emit(ContentToken&& token);
  void close_array();

  std::string_view data_;
  WorkBudget& work_;
  std::size_t position_ = 0;
  // The open arrays, innermost last; `skipped_` counts brackets opened past the nesting cap, whose
  // elements join the innermost open array.
  std::vector<std::vector<ContentToken>> open_;
  std::size_t skipped_ = 0;
  std::optional<ContentToken> ready_;
};

// Every token of `data`, for tests.
std::vector<ContentToken> tokenize_content(std::string_view data, WorkBudget& work);

// The text that `data` draws, at form nesting `depth` (a page is at 0); reading stops once the text
// reaches `max_text` bytes.
std::string content_text(std::string_view data, const FontMap& fonts, const XObjectMap& xobjects,
                         const ObjectTable& objects, std::size_t depth, WorkBudget& work,
                         std::size_t max_text = SIZE_MAX);

}  // namespace tav::runner::pdf
