/*
 * Checks that quoted_char puts one code point in single quotes and escapes the single quote but
 * not the double one, while é stays as it is.
 */
#include <gtest/gtest.h>

#include "base/text/quote.h"

namespace tav::text {
namespace {

TEST(QuotedChar, EscapesAsACharacterLiteral) {
  const struct {
    char32_t c;
    const char* expected;
  } cases[] = {
      {U':', "':'"},     {U'\t', "'\\t'"}, {U'\'', "'\\''"},          {U'"', "'\"'"},
      {U'\\', "'\\\\'"}, {U'\0', "'\\0'"}, {U'\u0301', "'\\u{301}'"}, {U'é', "'é'"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.expected);
    EXPECT_EQ(quoted_char(entry.c), entry.expected);
  }
}

}  // namespace
}  // namespace tav::text
