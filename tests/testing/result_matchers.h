// GoogleTest matchers for `tav::Result`:
//   EXPECT_THAT(parse("1h"), HasValue(Eq(expected)));
//   EXPECT_THAT(parse("x"), FailsWith("invalid duration \"x\""));
//   EXPECT_THAT(parse("x"), FailsWith(HasSubstr("line 3")));
//   EXPECT_THAT(check(), Succeeds());
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "base/error.h"

namespace tav::testing {

MATCHER(Succeeds, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "which failed with \"" << arg.error().text() << "\"";
  return false;
}

MATCHER_P(HasValue, inner, "holds a value that matches") {
  if (!arg.has_value()) {
    *result_listener << "which failed with \"" << arg.error().text() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(inner, arg.value(), result_listener);
}

namespace internal {
inline ::testing::Matcher<const std::string&> as_text_matcher(const char* text) {
  return ::testing::Eq(std::string(text));
}
inline ::testing::Matcher<const std::string&> as_text_matcher(const std::string& text) {
  return ::testing::Eq(text);
}
template <typename M>
::testing::Matcher<const std::string&> as_text_matcher(const M& matcher) {
  return ::testing::SafeMatcherCast<const std::string&>(matcher);
}
}  // namespace internal

MATCHER_P(FailsWith, expected, "fails with a message that matches") {
  if (arg.has_value()) {
    *result_listener << "which holds a value";
    return false;
  }
  const auto matcher = internal::as_text_matcher(expected);
  *result_listener << "whose message is \"" << arg.error().text() << "\" ";
  return matcher.MatchAndExplain(arg.error().text(), result_listener);
}

}  // namespace tav::testing
