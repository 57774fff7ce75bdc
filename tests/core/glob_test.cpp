/*
 * Checks glob patterns in two stages: compile_glob turns a pattern into tokens or an error, and
 * glob_match tests a whole text against the compiled result. A table covers matches, misses and
 * compile errors, a second test pins the token lists, and a third guards the running time on long
 * texts.
 */
#include "core/glob.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/result_matchers.h"

namespace tav::core {
namespace {

using ::tav::testing::FailsWith;

struct GlobCase {
  std::string pattern;
  std::vector<std::string> matches;
  std::vector<std::string> misses;
  // Defaulted so that rows for valid patterns can leave it out.
  std::string error = {};  // the compile failure expected instead
};

TEST(Glob, CompilesAndMatchesWholeTextsByCodePoint) {
  // A code point is the unit, so "?" takes a four-byte emoji but not "e" followed by a combining
  // accent, which is two. In a class, "]" is literal when it comes first, which leaves "[]"
  // unterminated. "!" negates but "^" is an ordinary member. In "[a-c-e]" the second hyphen
  // follows a finished range and stands for itself, so "d" misses.
  const GlobCase cases[] = {
      {"", {""}, {"a", " "}},
      {"*", {"", "a", "anything at all", "\xC3\xA9"}, {}},
      {"**", {"", "abc"}, {}},
      {"a*b", {"ab", "axxb", "axbxb"}, {"abc", "abx", "ba", "a"}},
      {"*a", {"a", "bba", "aa"}, {"ab", "", "b"}},
      {"a*a*a", {"aaa", "abaca", "aaaa"}, {"aa", "aab"}},
      {"?", {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "?"}, {"", "ab", "e\xCC\x81"}},
      {"*?*", {"a", "ab"}, {""}},
      {"[!a]", {"b", "\xC3\xA9"}, {"a", "", "bb"}},
      {"[^a]", {"^", "a"}, {"b"}},
      {"[]]", {"]"}, {"[", "a"}},
      {"[\\]]", {"]"}, {"\\", "a"}},
      {"[!]]", {"a", "!"}, {"]"}},
      {"[a-]", {"a", "-"}, {"b"}},
      {"[a-c-e]", {"a", "b", "c", "-", "e"}, {"d", "f"}},
      {"[a-cx]y", {"by", "xy"}, {"dy", "b"}},
      {"\\*", {"*"}, {"a", "\\*", ""}},
      {"\\a", {"a"}, {"\\a"}},
      {"\\\\", {"\\"}, {""}},
      {"ABC", {"ABC"}, {"abc", "Abc"}},
      {"a/*/c", {"a/b/c", "a//c", "a/b/x/c"}, {"a/b/d"}},
      {"!-]", {"!-]"}, {"a"}},
      {"caf\xC3\xA9*", {"caf\xC3\xA9", "caf\xC3\xA9s"}, {"cafe", "caf"}},
      // Invalid UTF-8 counts as U+FFFD on both sides.
      {"a?b",
       {"a\xFF"
        "b"},
       {"a\xFF\xFF"
        "b"}},
      {"[\xEF\xBF\xBD]", {"\xFF", "\xEF\xBF\xBD"}, {"a"}},
      {"[z-a]", {}, {}, "reversed range z-a"},
      {"x[\xC3\xA9-a]", {}, {}, "reversed range \xC3\xA9-a"},
      {"[abc", {}, {}, "unterminated ["},
      {"[", {}, {}, "unterminated ["},
      {"[!", {}, {}, "unterminated ["},
      {"[]", {}, {}, "unterminated ["},
      {"[a-", {}, {}, "unterminated ["},
      {"abc\\", {}, {}, "trailing backslash"},
      {"[a\\", {}, {}, "trailing backslash"},
      {"[a-\\", {}, {}, "trailing backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pattern " + c.pattern);
    const auto glob = compile_glob(c.pattern);
    if (!c.error.empty()) {
      EXPECT_THAT(glob, FailsWith(c.error));
      continue;
    }
    // Ends the test on an unexpected compile failure, since the lines below read the value.
    ASSERT_TRUE(glob.has_value()) << glob.error().text();
    EXPECT_EQ(glob.value().pattern(), c.pattern);
    for (const auto& text : c.matches) EXPECT_TRUE(glob_match(glob.value(), text)) << text;
    for (const auto& text : c.misses) EXPECT_FALSE(glob_match(glob.value(), text)) << text;
  }
}

TEST(Glob, CompilesToCanonicalTokens) {
  // Uses EXPECT because ASSERT can't be used in a lambda that returns a value; the empty list
  // stands in after a failure.
  const auto tokens_of = [](std::string_view pattern) {
    auto glob = compile_glob(pattern);
    EXPECT_TRUE(glob.has_value());
    return glob.has_value() ? glob.value().tokens() : std::vector<GlobToken>{};
  };
  EXPECT_EQ(tokens_of("**"), tokens_of("*"));
  EXPECT_EQ(tokens_of("a***b"), tokens_of("a*b"));
  // Only adjacent stars merge. The "?" between these two demands a character, so both stay.
  EXPECT_EQ(tokens_of("*?*"), (std::vector<GlobToken>{GlobStar{}, GlobAnyChar{}, GlobStar{}}));
  // The escaped hyphen is a member of its own, not a range from c to x. Single characters are
  // stored as ranges with equal ends.
  EXPECT_EQ(tokens_of("[!a-c\\-x]"),
            (std::vector<GlobToken>{GlobClass{{{U'a', U'c'}, {U'-', U'-'}, {U'x', U'x'}}, true}}));
  EXPECT_EQ(tokens_of(""), std::vector<GlobToken>{});
  // The written form is kept as given, even where it compiles like a shorter one.
  const auto glob = compile_glob("a**\\*");
  ASSERT_TRUE(glob.has_value());
  EXPECT_EQ(glob.value().pattern(), "a**\\*");
}

TEST(Glob, MatchesLongTextsWithoutBlowingUp) {
  // Many stars against a long near-miss: the single backtrack point keeps this quadratic at worst.
  const auto glob = compile_glob("*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.has_value());
  // No text of only "a" can match, so the matcher has to exhaust its retries before it answers.
  // The next line adds the missing "b" to show that the same pattern can succeed.
  EXPECT_FALSE(glob_match(glob.value(), std::string(2000, 'a')));
  EXPECT_TRUE(glob_match(glob.value(), std::string(2000, 'a') + "b"));
}

}  // namespace
}  // namespace tav::core
