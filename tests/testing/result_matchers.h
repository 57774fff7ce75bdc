// GoogleTest matchers for `tav::Result`:
//   EXPECT_THAT(parse("1h"), HasValue(Eq(expected)));
//   EXPECT_THAT(parse("x"), FailsWith("invalid duration \"x\""));
//   EXPECT_THAT(parse("x"), FailsWith(HasSubstr("line 3")));
//   EXPECT_THAT(check(), Succeeds());
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <string_view>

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

// The text of a failed system call on `what` ("<what>: <the system's words> (os error N)"): on Linux
// `words` and `linux_code` whole; on Windows, whose words depend on its language, only `what` and
// `windows_code` (a folder read as a file is error 21 on Linux and 5 there).
inline ::testing::Matcher<const std::string&> system_error_text(const std::string& what,
                                                                std::string_view words, int linux_code,
                                                                int windows_code) {
#ifdef _WIN32
  (void)words;
  (void)linux_code;
  return ::testing::AllOf(::testing::StartsWith(what + ": "),
                          ::testing::EndsWith(" (os error " + std::to_string(windows_code) + ")"));
#else
  (void)windows_code;
  return ::testing::Eq(what + ": " + std::string(words) + " (os error " + std::to_string(linux_code) + ")");
#endif
}

// The same where both systems give the same error number.
inline ::testing::Matcher<const std::string&> system_error_text(const std::string& what,
                                                                std::string_view words, int code) {
  return system_error_text(what, words, code, code);
}

}  // namespace tav::testing
