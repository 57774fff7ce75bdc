// The readers that every owner of a script call shares, so that a missing argument, a wrong
// options object or a bad selector gets the same answer whatever the call.
//
// Arguments are the call's JSON array; a position at or past its end reads as null, and null
// always means that the argument was not given. Every refusal is a `StepError::error` whose text
// the step loop later puts after the call's name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"

namespace tav::runner::calls {

// The most selectors one selector argument may list (a primary and its fallbacks).
inline constexpr std::size_t kMaxSelectorList = 8;

// A primary selector and its fallbacks, in the order the script wrote them; never empty.
using SelectorList = std::vector<api::ScriptSelector>;

// A copy of the argument at `index`, or null.
json::Value json_arg(const json::Value& args, std::size_t index);

// One selector, or an array of one to eight. Failures are the texts the script sees: "selector
// array must not be empty", "selector array has at most 8 selectors (got 9)", "selector array entry
// #2 must be a selector, not a nested array", "selector #2: <the selector's own message>", or, for
// a value that is not an array, the selector's own message unchanged.
Result<SelectorList> parse_selector_list(const json::Value& value);

// The selector list at `index` (a missing argument is read as null, which no selector is).
api::StepResult<SelectorList> selector_arg(const json::Value& args, std::size_t index);

// The options object at `index`: none when missing or null. Refuses a value that is not an object
// ("options must be an object such as { <first known>: … }, not <json>") and the first member, in
// byte order, that `known` does not list ("unknown option \"x\" (known: a, b)"). Values are not
// looked at.
api::StepResult<std::optional<json::Value>> options_arg(const json::Value& args, std::size_t index,
                                                        std::span<const std::string_view> known);

// The display form of a list: one selector as its own text, several as "[" + texts joined by ", "
// + "]".
std::string selector_list_text(std::span<const api::ScriptSelector> selectors);

// The converters of a text that must be there: the value when it is a JSON string, else their
// fixed message ("url must be a string", "window must be a string", "navigate needs a URL").
api::StepResult<std::string> want_url_text(const json::Value& value);
api::StepResult<std::string> want_window_text(const json::Value& value);
api::StepResult<std::string> want_navigate_url(const json::Value& value);

// A failure turned into `StepError::error` "<context>: <message>".
template <typename T>
api::StepResult<T> prefix_failure(Result<T> result, std::string_view context) {
  if (result) return std::move(result).value();
  return api::StepError::error(std::string(context) + ": " + result.error().text());
}

// `prefix_failure` with the contexts "readTable" and "http client".
template <typename T>
api::StepResult<T> read_table_failure(Result<T> result) {
  return prefix_failure(std::move(result), "readTable");
}
template <typename T>
api::StepResult<T> http_client_failure(Result<T> result) {
  return prefix_failure(std::move(result), "http client");
}

}  // namespace tav::runner::calls
