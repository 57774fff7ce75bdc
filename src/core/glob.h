// Glob patterns: compiled once, then matched against whole texts.
//
// Syntax: "*" any run of characters, "?" any one character, "[...]" a class ("[!...]" negated,
// ranges "a-z", a "]" first in the class is a member), a backslash makes the next character
// literal. Everything else matches itself exactly, by code point: there is no case folding and "/"
// is an ordinary character. A character is one Unicode scalar value; invalid UTF-8 in a pattern or
// a text counts as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tav::core {

struct GlobLiteral {
  char32_t character;
  friend bool operator==(const GlobLiteral&, const GlobLiteral&) = default;
};

struct GlobAnyChar {
  friend bool operator==(const GlobAnyChar&, const GlobAnyChar&) = default;
};

// Any run of characters, the empty one too. Two stars never follow each other.
struct GlobStar {
  friend bool operator==(const GlobStar&, const GlobStar&) = default;
};

// An inclusive range of code points, low <= high; a single member c is the range (c, c).
struct GlobRange {
  char32_t low;
  char32_t high;
  friend bool operator==(const GlobRange&, const GlobRange&) = default;
};

// One character inside at least one range (or, negated, inside none). Holds at least one range.
struct GlobClass {
  std::vector<GlobRange> ranges;
  bool negated = false;
  friend bool operator==(const GlobClass&, const GlobClass&) = default;
};

using GlobToken = std::variant<GlobLiteral, GlobAnyChar, GlobStar, GlobClass>;

// A compiled pattern. Immutable; safe to share between threads.
class Glob {
 public:
  // The pattern exactly as compiled, escapes and repeated stars included: what is written back.
  const std::string& pattern() const { return pattern_; }
  const std::vector<GlobToken>& tokens() const { return tokens_; }

  friend bool operator==(const Glob&, const Glob&) = default;

 private:
  friend Result<Glob> compile_glob(std::string_view pattern);
  Glob(std::string pattern, std::vector<GlobToken> tokens)
      : pattern_(std::move(pattern)), tokens_(std::move(tokens)) {}

  std::string pattern_;
  std::vector<GlobToken> tokens_;
};

// Compiles `pattern`. Fails with "trailing backslash", "unterminated [" or "reversed range {}-{}"
// (the two range ends as plain characters).
Result<Glob> compile_glob(std::string_view pattern);

// True when the whole of `text` matches the whole pattern. Takes time proportional to the product
// of the text and pattern lengths at worst; never recurses.
bool glob_match(const Glob& glob, std::string_view text);

}  // namespace tav::core
