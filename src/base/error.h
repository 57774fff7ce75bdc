// Failures as values.
//
// Project code throws nothing: an operation that can fail returns `tav::Result<T>`, which holds
// either the value or a `tav::Error` with a message for the user. `Result` is [[nodiscard]], so a
// dropped failure is a compiler warning; taking `.value()` of a failed result is a bug and aborts.
// Exceptions of libraries are caught at the call and turned into `Error` values there.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>
#include <boost/outcome/result.hpp>
#include <boost/outcome/try.hpp>

namespace tav {

// A failure: a lower-case message without a final period, context first ("agent.toml: line 3: ...").
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  // The same failure seen from a caller: "<context>: <text>".
  Error with_context(std::string_view context) const { return Error(fmt::format("{}: {}", context, text_)); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
};

// A failure whose message is built with fmt.
template <typename... Args>
Error make_error(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

template <typename T, typename E = Error>
using Result = boost::outcome_v2::result<T, E, boost::outcome_v2::policy::terminate>;

// The success of a `Result<void>`.
inline auto ok() { return boost::outcome_v2::success(); }

}  // namespace tav

// Propagates a failure to the caller: `TAV_TRY(auto value, read_thing());` or `TAV_TRY(check());`.
#define TAV_TRY(...) BOOST_OUTCOME_TRY(__VA_ARGS__)
// The same inside a coroutine (`co_return`s the failure).
#define TAV_CO_TRY(...) BOOST_OUTCOME_CO_TRY(__VA_ARGS__)
