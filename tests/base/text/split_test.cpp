/*
 * Splits each input twice, once keeping and once dropping the pieces that are empty after
 * trimming.
 */
#include "base/text/split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tav::text {
namespace {

using namespace std::string_view_literals;

TEST(SplitTrimmed, TrimsEachPieceAndKeepsOrDropsTheEmptyOnes) {
  using Pieces = std::vector<std::string_view>;
  // Under Keep there is one piece more than there are separators, so an empty input gives one
  // empty piece and "a,,b," gives four. Inner spaces stay, as in "x y".
  const struct {
    std::string_view input;
    Pieces kept;
    Pieces dropped;
  } cases[] = {
      {""sv, {""sv}, {}},
      {" , "sv, {""sv, ""sv}, {}},
      {"a"sv, {"a"sv}, {"a"sv}},
      {" a , b\t,c "sv, {"a"sv, "b"sv, "c"sv}, {"a"sv, "b"sv, "c"sv}},
      {"a,,b,"sv, {"a"sv, ""sv, "b"sv, ""sv}, {"a"sv, "b"sv}},
      {",x y,"sv, {""sv, "x y"sv, ""sv}, {"x y"sv}},
      // Unicode white space goes too; invalid bytes stay.
      {"\xC2\xA0"
       "a\xE3\x80\x80,\xFF "sv,
       {"a"sv, "\xFF"sv},
       {"a"sv, "\xFF"sv}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(split_trimmed(c.input, ',', EmptyPieces::Keep), c.kept);
    EXPECT_EQ(split_trimmed(c.input, ',', EmptyPieces::Drop), c.dropped);
  }
  // The separator comes from the caller.
  EXPECT_EQ(split_trimmed("a; b;c", ';', EmptyPieces::Keep), (Pieces{"a"sv, "b"sv, "c"sv}));
}

}  // namespace
}  // namespace tav::text
