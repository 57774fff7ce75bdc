// The reader of `app.request`'s three arguments (method, URL, options): one checked `HttpRequest`
// before anything goes on the wire. Its URL is resolved later, by `parse_request_url` (http).
#pragma once

#include "base/json/value.h"
#include "runner/api/step_error.h"
#include "runner/http/http_request.h"

namespace tav::runner::calls {

// The option names of `app.request`, in the order its messages list them.
inline constexpr std::string_view kRequestOptions[] = {"headers", "body", "json", "cookies", "timeout"};

// Reads the call's arguments 0, 1 and 2 (null for one left out). Checks, in order and stopping at
// the first refusal: the method (one of GET, POST, PUT, PATCH, DELETE, HEAD in any ASCII case,
// trimmed), the URL text (not blank), the options object and its names, then `headers` (string
// values of valid field names and values; names kept in lower case), `body` or `json` (not both;
// `json` is sent as compact text with "content-type: application/json" unless the script set a
// content type), `cookies` (a boolean) and `timeout` (milliseconds, 15 s when absent). Every refusal
// is a `StepError::error` that tells the author what to change and never shows a header's value.
api::StepResult<http::HttpRequest> parse_request_options(const json::Value& method, const json::Value& url,
                                                         const json::Value& options);

}  // namespace tav::runner::calls
