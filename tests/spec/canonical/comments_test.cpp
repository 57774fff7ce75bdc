/*
 * Checks which comments canonical_walk takes from a TOML text and the key path it files them
 * under. Comments above a statement land in leading, those after a value in inline_comments, and
 * those with no statement after them in trailing. An element of an array of tables adds its index
 * to the path as a string part. A refused text gives an index equal to an empty CommentIndex, so
 * no partial result comes out.
 */
#include "spec/canonical/comments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(CanonicalWalk, KeysArrayElementsByTheirIndexWithinTheEnclosingElement) {
  const CommentIndex index = canonical_walk(R"(# a0
[[a]]
# a0.x
x = 1
# a0.b0
[[a.b]]
# a1
[[a]]
# a1.b0
[[a.b]]
# a1.b1
[[a.b]]
# a1.c
[a.c]
# a1.c.y
y = 2
)");
  // The expected list is in path order, not text order: a.0.b.0 stands before a.0.x although x
  // comes first in the text. The count for b restarts at 0 under the second a.
  EXPECT_THAT(index.leading, ElementsAre(Pair(KeyPath{"a", "0"}, ElementsAre("# a0")),
                                         Pair(KeyPath{"a", "0", "b", "0"}, ElementsAre("# a0.b0")),
                                         Pair(KeyPath{"a", "0", "x"}, ElementsAre("# a0.x")),
                                         Pair(KeyPath{"a", "1"}, ElementsAre("# a1")),
                                         Pair(KeyPath{"a", "1", "b", "0"}, ElementsAre("# a1.b0")),
                                         Pair(KeyPath{"a", "1", "b", "1"}, ElementsAre("# a1.b1")),
                                         Pair(KeyPath{"a", "1", "c"}, ElementsAre("# a1.c")),
                                         Pair(KeyPath{"a", "1", "c", "y"}, ElementsAre("# a1.c.y"))));
  EXPECT_THAT(index.trailing, IsEmpty());
}

TEST(CanonicalWalk, KeepsLeadingInlineAndTrailingCommentsTrimmed) {
  // The blank line between the first two comments does not part them from the key. The five quotes
  // that end s are two of content and three of delimiter, and the same holds for the apostrophes
  // of m; stopping at the first three would leave two stray quotes before the comment.
  const CommentIndex index = canonical_walk(
      "  # one\r\n\r\n\t#two  \r\n\"quoted.key\" . 'lit' = { a = [1, # not kept\n 2] }  # after \r\n"
      "[t]   # on the header: not kept\n"
      "s = \"\"\"a # not a comment\n\"\"\"\"\" # after the string\n"
      "m = '''x\n''''' \n"
      "# end\n   #\n");
  EXPECT_THAT(index.leading, ElementsAre(Pair(KeyPath{"quoted.key", "lit"}, ElementsAre("# one", "#two"))));
  EXPECT_THAT(index.inline_comments, ElementsAre(Pair(KeyPath{"quoted.key", "lit"}, "# after"),
                                                 Pair(KeyPath{"t", "s"}, "# after the string")));
  EXPECT_THAT(index.trailing, ElementsAre("# end", "#"));
}

TEST(CanonicalWalk, UnescapesQuotedKeys) {
  const CommentIndex index = canonical_walk("# c\n\"a\\u00e9\\\"\\t\" = 1\n");
  EXPECT_THAT(index.leading, ElementsAre(Pair(KeyPath{"a\u00e9\"\t"}, ElementsAre("# c"))));
}

TEST(CanonicalWalk, RefusedTextsGiveNoComments) {
  // The texts all open with a well-formed comment, so an empty index shows that comments read
  // before the error are dropped too.
  const char* const refused[] = {
      "# c\na = ",         "# c\na = 1 b = 2\n",
      "# c\n[a\nb = 1\n",  "# c\na = \"unterminated\n",
      "# c\na = [1, 2\n",  "# c\na = '''never closed\n",
      "# c\n= 1\n",        "# c\na = \"\\q\"\n",
      "# c\n[[a]]\n[a]\n", "# c\na = 1\r",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(canonical_walk(text), CommentIndex{});
  }
}

TEST(CanonicalWalk, BoundsPathDepthAndValueNesting) {
  std::string deep_key = "# c\n";
  // The loop runs kMaxCommentPathDepth + 1 times and the last a adds one more, so the path has
  // kMaxCommentPathDepth + 2 parts.
  for (std::size_t index = 0; index <= kMaxCommentPathDepth; ++index) deep_key += "a.";
  deep_key += "a = 1\n";
  EXPECT_EQ(canonical_walk(deep_key), CommentIndex{});
  EXPECT_EQ(canonical_walk("# c\na = " + std::string(100000, '[') + std::string(100000, ']') + "\n"),
            CommentIndex{});
  // Ten levels are accepted, so it is the depth and not the brackets that empties the index above.
  EXPECT_EQ(canonical_walk("# c\na = " + std::string(10, '[') + std::string(10, ']') + "\n").leading.size(),
            1u);
}

}  // namespace
}  // namespace tav::spec
