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

std::vector<ContentToken> tokenize_content(std::string_view data, WorkBudget& work);

// The text that `data` draws, at form nesting `depth` (a page is at 0).
std::string content_text(std::string_view data, const FontMap& fonts, const XObjectMap& xobjects,
                         const ObjectTable& objects, std::size_t depth, WorkBudget& work);

}  // namespace tav::runner::pdf
